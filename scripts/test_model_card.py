#!/usr/bin/python3
"""Checks the committed model against its model card.

Builds the card's generated samples again (the generator is deterministic),
takes the card's Wine files where this machine has them, extracts their
features with veldrin-features, scores them with veldrin-model-check through
the LightGBM C API the way the scanner does, and compares each score with the
card's six decimals. Files whose SHA-256 differs from the card (another
package version) are left out; at least the generated samples always count.

    test_model_card.py VELDRIN_FEATURES VELDRIN_MODEL_CHECK MODEL_DIR
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def card_rows(card):
    rows = []
    pattern = re.compile(r"^\| (\S+) \| `([^`]+)` \| `([0-9a-f]{64})` \| (\w+) \| (\w+) \| ([0-9.]+) \|$")
    with open(card) as f:
        for line in f:
            m = pattern.match(line.strip())
            if m:
                rows.append({"source": m.group(1), "path": m.group(2), "sha256": m.group(3), "score": m.group(6)})
    return rows


def main():
    features_tool, check_tool, model_dir = sys.argv[1:4]
    rows = card_rows(os.path.join(model_dir, "README.md"))
    if not rows:
        sys.exit("no example scores in the model card")
    with tempfile.TemporaryDirectory() as tmp:
        wanted = {}
        samples = [r for r in rows if r["source"].startswith("generated-")]
        only = ["%s/%s" % (r["source"][len("generated-"):], r["path"]) for r in samples]
        subprocess.run([sys.executable, os.path.join(HERE, "corpus_samples.py"), "generate", "--out", tmp,
                        "--tools", os.path.join(tmp, "tools.tsv"), "--only"] + only, check=True)
        for r, rel in zip(samples, only):
            wanted[os.path.join(tmp, rel)] = r
        for r in rows:
            if r["source"] == "libwine" and os.path.exists("/" + r["path"]):
                wanted["/" + r["path"]] = r
        checked = 0
        dump = os.path.join(tmp, "features.txt")
        paths = [p for p in sorted(wanted) if sha256(p) == wanted[p]["sha256"]]
        with open(dump, "w") as out:
            subprocess.run([features_tool] + paths, stdout=out, check=True)
        inflated = open(os.path.join(model_dir, "model_inflated_size.txt")).read().strip()
        scored = subprocess.run([check_tool, os.path.join(model_dir, "model_compressed.bin"), inflated, dump],
                                capture_output=True, text=True, check=True).stdout
        failures = 0
        for line in scored.splitlines():
            if "\t" not in line:
                continue
            path, score = line.split("\t", 1)
            if path not in wanted:
                continue
            got = "%.6f" % float(score)
            want = wanted[path]["score"]
            status = "ok" if got == want else "MISMATCH"
            failures += got != want
            checked += 1
            print("%-8s %-45s card %s scanner %s" % (status, os.path.basename(path), want, got))
        if checked < len(samples):
            sys.exit("only %d of the card's files were scored" % checked)
        print("%d passed, %d failed" % (checked - failures, failures))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
