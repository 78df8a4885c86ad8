#!/usr/bin/python3
"""Trains Veldrin's demonstration model with the LightGBM command-line trainer.

Input: the output of `veldrin-features` for the corpus (one line per file: the
path, a tab, then 2568 comma-separated values, or SKIP, or ERROR <text>), either
given as a file (--features) or made here by running the tool over the corpus
(--veldrin-features with --corpus). A file's label is the name of the folder
that holds it: "benign" (0) or "malicious" (1).

Output, in --model-dir:
  model_compressed.bin     the LightGBM text model, zlib level 9
  model_inflated_size.txt  its byte count before compression
  README.md                the model card (only with --corpus, which supplies
                           the corpus manifest)

The model always has the form the scanner expects: a LightGBM "v4" text model,
binary objective with sigmoid output, one class, exactly 1000 trees, 2568
features named Column_0 to Column_2567, columns 2, 3, 4, 5, 6, 701 and 702
categorical. Training is single-threaded and seeded, and every file handed to
the trainer is written in a fixed order with exact values, so the same features
give the same model bytes.
"""

import argparse
import concurrent.futures
import hashlib
import math
import os
import struct
import subprocess
import sys
import zlib

NUM_FEATURES = 2568
NUM_TREES = 1000
CATEGORICAL_COLUMNS = [2, 3, 4, 5, 6, 701, 702]
THRESHOLDS = [("Cascade", 0.654714), ("Solo", 0.95515)]
SEED = 20261214
HOLDOUT_PERCENT = 20
LABELS = {"benign": 0, "malicious": 1}
FEATURE_JOBS = 4

# Corpus files whose scores the model card lists, as (source, path inside it):
# a reference for checking that the embedded model scores as it did here.
EXAMPLES = [
    ("clamav-testfiles", "usr/share/clamav-testfiles/clam.exe"),
    ("clamav-testfiles", "usr/share/clamav-testfiles/clam-upx.exe"),
    ("clamav-testfiles", "usr/share/clamav-testfiles/clam-aspack.exe"),
    ("generated-malicious", "x86_64-000.exe"),
    ("generated-malicious", "i686-000.dll"),
    ("generated-plain", "x86_64-000.dll"),
    ("libwine", "usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll"),
    ("libwine", "usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe"),
    ("nsis-common", "usr/share/nsis/Stubs/zlib-x86-unicode"),
    ("shim-signed", "usr/lib/shim/shimx64.efi.signed"),
    ("win32-loader", "usr/share/win32/win32-loader.exe"),
]
FEATURE_BATCH = 64

# Fixed training parameters. Bagging and feature sampling draw from seeds that
# LightGBM derives from `seed`; one thread and `deterministic` make the sums
# independent of scheduling. The corpus is nearly separable, so the scores
# saturate and the hessians shrink towards 0; LightGBM stops adding trees once
# no leaf can meet its hessian floor, and the model must have exactly 1000. An
# L2 penalty slows that saturation and keeps every tree splitting (a floor of 0
# instead trips LightGBM's own leaf-count check). Should a corpus stop early,
# training is repeated with the next, stronger penalty of L2_LADDER; the choice
# depends only on the data, so it is reproducible too.
L2_LADDER = [1.0, 10.0, 100.0, 1000.0]
TRAIN_PARAMS = [
    ("task", "train"),
    ("objective", "binary"),
    ("boosting", "gbdt"),
    ("num_iterations", NUM_TREES),
    ("learning_rate", 0.05),
    ("num_leaves", 31),
    ("min_data_in_leaf", 10),
    ("min_sum_hessian_in_leaf", 1e-3),
    ("lambda_l2", L2_LADDER[0]),
    ("feature_fraction", 0.5),
    ("bagging_fraction", 0.8),
    ("bagging_freq", 1),
    ("max_bin", 255),
    ("min_data_per_group", 5),
    ("cat_smooth", 10),
    ("categorical_feature", ",".join(str(c) for c in CATEGORICAL_COLUMNS)),
    ("seed", SEED),
    ("deterministic", "true"),
    ("num_threads", 1),
    ("force_row_wise", "true"),
    ("early_stopping_round", 0),
    ("header", "true"),
    ("label_column", "name:label"),
    ("data", "train.csv"),
    ("output_model", "model.txt"),
    ("verbosity", 1),
]


def log(text):
    print("[train] " + text, file=sys.stderr, flush=True)


def float32_text(text):
    """The value as the scanner will hold it (a float32), written so that the
    trainer reads back exactly that number."""
    value = struct.unpack("<f", struct.pack("<f", float(text)))[0]
    if not math.isfinite(value):
        raise ValueError("feature value %r is not finite" % text)
    if value == 0.0:
        return "0"
    if value == int(value) and abs(value) < 2 ** 53:
        return str(int(value))
    return repr(value)


# --- Reading features ------------------------------------------------------------

def run_feature_tool(tool, corpus):
    files = []
    for label in sorted(LABELS):
        folder = os.path.join(corpus, label)
        files += sorted(os.path.join(folder, name) for name in os.listdir(folder))
    batches = [files[i:i + FEATURE_BATCH] for i in range(0, len(files), FEATURE_BATCH)]
    log("extracting features of %d files with %s" % (len(files), tool))

    def run(batch):
        result = subprocess.run([tool] + batch, capture_output=True, text=True)
        if result.returncode != 0 and not result.stdout:
            raise RuntimeError("%s failed: %s" % (tool, result.stderr.strip()))
        return result.stdout

    with concurrent.futures.ThreadPoolExecutor(max_workers=FEATURE_JOBS) as pool:
        return "".join(pool.map(run, batches)).splitlines()


def parse_features(lines):
    """Returns the rows (file name, label, values as trainer text, the dump
    line) in name order, and the skipped and failed files."""
    rows = {}
    skipped = []
    failed = []
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        path, sep, rest = line.rstrip("\n").partition("\t")
        if not sep:
            raise ValueError("line %d: no tab" % number)
        label_name = os.path.basename(os.path.dirname(path))
        if label_name not in LABELS:
            raise ValueError("line %d: %s is in neither a benign nor a malicious folder" % (number, path))
        if rest == "SKIP":
            skipped.append(path)
            continue
        if rest.startswith("ERROR"):
            failed.append((path, rest))
            continue
        values = rest.split(",")
        if len(values) != NUM_FEATURES:
            raise ValueError("line %d: %d values, expected %d" % (number, len(values), NUM_FEATURES))
        name = os.path.basename(path)
        key = (name, label_name)
        if key in rows:
            continue
        rows[key] = (name, LABELS[label_name], [float32_text(v) for v in values], line)
    return [rows[k] for k in sorted(rows)], skipped, failed


def is_held_out(name):
    digest = hashlib.sha256(("%d/%s" % (SEED, name)).encode()).digest()
    return int.from_bytes(digest[:8], "big") % 100 < HOLDOUT_PERCENT


def write_csv(path, rows):
    with open(path, "w") as f:
        f.write("label," + ",".join("Column_%d" % i for i in range(NUM_FEATURES)) + "\n")
        for _, label, values, _ in rows:
            f.write("%d,%s\n" % (label, ",".join(values)))


# --- Training and checks ------------------------------------------------------------

def run_lightgbm(lightgbm, workdir, params, log_name):
    conf = "\n".join("%s = %s" % (k, v) for k, v in params) + "\n"
    conf_name = log_name + ".conf"
    with open(os.path.join(workdir, conf_name), "w") as f:
        f.write(conf)
    with open(os.path.join(workdir, log_name + ".log"), "w") as out:
        result = subprocess.run([lightgbm, "config=" + conf_name], cwd=workdir, stdout=out,
                                stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise RuntimeError("LightGBM %s failed; see %s" % (log_name, os.path.join(workdir, log_name + ".log")))


def count_trees(text):
    return sum(1 for line in text.split("\n") if line.startswith("Tree="))


def train_full_model(lightgbm, workdir):
    """Trains with the first penalty of L2_LADDER that yields all trees; returns
    the model text and the parameters used."""
    model_path = os.path.join(workdir, "model.txt")
    for l2 in L2_LADDER:
        params = [(k, l2 if k == "lambda_l2" else v) for k, v in TRAIN_PARAMS]
        if os.path.exists(model_path):
            os.remove(model_path)
        log("training %d trees (lambda_l2 %g)" % (NUM_TREES, l2))
        try:
            run_lightgbm(lightgbm, workdir, params, "train")
        except RuntimeError as error:
            log(str(error))
            continue
        with open(model_path, "rb") as f:
            model_bytes = f.read()
        trees = count_trees(model_bytes.decode("ascii"))
        if trees == NUM_TREES:
            return model_bytes, params
        log("training stopped after %d trees" % trees)
    raise RuntimeError("no setting of lambda_l2 in %s gave %d trees" % (L2_LADDER, NUM_TREES))


def check_model_text(text):
    """Fails unless the model has exactly the form the scanner relies on;
    returns the categorical columns that some tree splits on."""
    lines = text.split("\n")
    header = {}
    for line in lines[:lines.index("")] if "" in lines else lines:
        key, _, value = line.partition("=")
        header[key] = value
    problems = []
    expect = {
        "version": "v4",
        "num_class": "1",
        "num_tree_per_iteration": "1",
        "max_feature_idx": str(NUM_FEATURES - 1),
        "objective": "binary sigmoid:1",
    }
    for key, value in expect.items():
        if header.get(key) != value:
            problems.append("%s is %r, expected %r" % (key, header.get(key), value))
    names = header.get("feature_names", "").split(" ")
    if names != ["Column_%d" % i for i in range(NUM_FEATURES)]:
        problems.append("feature names are not Column_0 to Column_%d" % (NUM_FEATURES - 1))
    trees = count_trees(text)
    if trees != NUM_TREES:
        problems.append("%d trees, expected %d" % (trees, NUM_TREES))
    # A categorical column's feature_infos entry is a list of category values
    # ("0:1"), a numeric one a range ("[0:1]"); "none" marks a constant column.
    infos = header.get("feature_infos", "").split(" ")
    if len(infos) != NUM_FEATURES:
        problems.append("feature_infos has %d entries" % len(infos))
    else:
        for column, info in enumerate(infos):
            if info.startswith("[") and column in CATEGORICAL_COLUMNS:
                problems.append("column %d is numeric in the model, expected categorical" % column)
            if not info.startswith("[") and info != "none" and column not in CATEGORICAL_COLUMNS:
                problems.append("column %d is categorical in the model" % column)
    if problems:
        raise RuntimeError("the trained model does not have the expected form:\n  " + "\n  ".join(problems))

    split_on = set()
    features = decision = None
    for line in lines:
        if line.startswith("split_feature="):
            features = [int(x) for x in line.split("=", 1)[1].split()]
        elif line.startswith("decision_type="):
            decision = [int(x) for x in line.split("=", 1)[1].split()]
        if features is not None and decision is not None:
            split_on.update(f for f, d in zip(features, decision) if d & 1)
            features = decision = None
    return sorted(split_on), [c for c in CATEGORICAL_COLUMNS if infos[c] == "none"]


def cross_check(tool, model_dir, workdir, test, scores):
    """Loads the compressed model through the LightGBM C API, as the scanner
    does, and scores the held-out rows from their float32 values; the scores
    must match the trainer's."""
    dump = os.path.join(workdir, "heldout_features.tsv")
    with open(dump, "w") as f:
        for row in test:
            f.write(row[3] + "\n")
    with open(os.path.join(model_dir, "model_inflated_size.txt")) as f:
        size = f.read().strip()
    result = subprocess.run([tool, os.path.join(model_dir, "model_compressed.bin"), size, dump],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (tool, result.stderr.strip()))
    lines = result.stdout.splitlines()
    info = dict(line.split("\t", 1) for line in lines[:5])
    if info != {"iterations": str(NUM_TREES), "trees": str(NUM_TREES), "classes": "1",
                "features": str(NUM_FEATURES), "column_names": "ok"}:
        raise RuntimeError("the C API sees another model: %s" % info)
    api_scores = [float(line.split("\t")[1]) for line in lines[5:]]
    if len(api_scores) != len(scores):
        raise RuntimeError("the C API scored %d of %d rows" % (len(api_scores), len(scores)))
    worst = max(abs(a - b) for a, b in zip(api_scores, scores))
    if worst > 1e-9:
        raise RuntimeError("C API and trainer scores differ by up to %g" % worst)
    return worst


def roc_auc(labels, scores):
    pairs = sorted(zip(scores, labels))
    positives = sum(labels)
    negatives = len(labels) - positives
    if positives == 0 or negatives == 0:
        return float("nan")
    rank_sum = 0.0
    i = 0
    while i < len(pairs):
        j = i
        while j < len(pairs) and pairs[j][0] == pairs[i][0]:
            j += 1
        mean_rank = (i + 1 + j) / 2.0
        rank_sum += mean_rank * sum(label for _, label in pairs[i:j])
        i = j
    return (rank_sum - positives * (positives + 1) / 2.0) / (positives * negatives)


def rates(labels, scores, threshold):
    tp = sum(1 for y, s in zip(labels, scores) if y == 1 and s >= threshold)
    fp = sum(1 for y, s in zip(labels, scores) if y == 0 and s >= threshold)
    positives = sum(labels)
    negatives = len(labels) - positives
    return (tp / positives if positives else float("nan"),
            fp / negatives if negatives else float("nan"), tp, fp)


# --- Model card ---------------------------------------------------------------------

def read_tsv(path):
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f if line.strip()]


def pick_examples(corpus, rows):
    """The EXAMPLES found in the corpus and the feature rows, as
    (source, path, sha256, label, row)."""
    by_origin = {(m["source"], m["path"]): m for m in read_tsv(os.path.join(corpus, "manifest.tsv"))}
    by_name = {(r[0], r[1]): r for r in rows}
    found = []
    for source, path in EXAMPLES:
        entry = by_origin.get((source, path))
        if entry is None:
            continue
        row = by_name.get((entry["sha256"], LABELS[entry["label"]]))
        if row is not None:
            found.append((source, path, entry["sha256"], entry["label"], row))
    return found


def score_rows(lightgbm, workdir, name, rows):
    write_csv(os.path.join(workdir, name + ".csv"), rows)
    run_lightgbm(lightgbm, workdir, [
        ("task", "predict"), ("data", name + ".csv"), ("header", "true"), ("label_column", "name:label"),
        ("input_model", "model.txt"), ("output_result", name + "_scores.txt"), ("num_threads", 1),
    ], "predict_" + name)
    with open(os.path.join(workdir, name + "_scores.txt")) as f:
        return [float(line) for line in f if line.strip()]


def write_model_card(path, corpus, counts, metrics, model_info, examples):
    manifest = read_tsv(os.path.join(corpus, "manifest.tsv"))
    packages = read_tsv(os.path.join(corpus, "packages.tsv"))
    tools = read_tsv(os.path.join(corpus, "tools.tsv"))
    label_names = {value: name for name, value in LABELS.items()}
    used = {(row[0], label_names[row[1]]) for row in counts["rows"]}
    per_source = {}
    for row in manifest:
        if (row["sha256"], row["label"]) in used:
            key = (row["label"], row["source"])
            per_source[key] = per_source.get(key, 0) + 1
    versions = {p["package"]: p["version"] for p in packages}

    out = []
    w = out.append
    w("# Veldrin's demonstration model")
    w("")
    w("**This is a demonstration model, not a detector of real-world malware.** It was trained on a")
    w("small corpus of harmless files: Windows binaries that Debian ships, the ClamAV test files and")
    w("look-alike samples built for this purpose. It has never seen real malware, so its scores say")
    w("how much a file resembles those samples, nothing more. Do not rely on it to protect a computer.")
    w("")
    w("The model has the form the scanner expects: a LightGBM text model, format v4, binary objective")
    w("with sigmoid output, one class, %d trees, features `Column_0` to `Column_%d`, columns %s"
      % (NUM_TREES, NUM_FEATURES - 1, ", ".join(str(c) for c in CATEGORICAL_COLUMNS)))
    w("categorical. `model_compressed.bin` is that text compressed with zlib %s (level 9);"
      % zlib.ZLIB_RUNTIME_VERSION)
    w("`model_inflated_size.txt` holds its size before compression.")
    w("")
    w("| file | bytes | SHA-256 |")
    w("|---|---|---|")
    w("| model text (inflated) | %d | `%s` |" % (model_info["inflated_size"], model_info["inflated_sha256"]))
    w("| `model_compressed.bin` | %d | `%s` |" % (model_info["compressed_size"], model_info["compressed_sha256"]))
    w("")
    w("## Training data")
    w("")
    w("Gathered by `scripts/corpus.sh` (Debian packages are downloaded and unpacked, never installed;")
    w("only files starting with \"MZ\" are kept, one per distinct SHA-256). Nothing in the corpus was")
    w("ever executed.")
    w("")
    w("- **benign (label 0)**: PE files from Debian packages (Wine's PE libraries and programs, the")
    w("  mingw-w64 runtime and cross-built libraries, NSIS stubs and plug-ins, EFI loaders and tools,")
    w("  Mono assemblies, script launchers), and plain programs built with mingw-w64 whose imports and")
    w("  strings are those of ordinary tools (`generated-plain`).")
    w("- **malicious (label 1)**: the ClamAV test files (`clamav-testfiles`: a harmless program that")
    w("  anti-virus engines flag, packed in many ways), and look-alike samples built with mingw-w64")
    w("  (`generated-malicious`): their code does nothing but return, but they import process-injection,")
    w("  persistence and network functions they never call, hold suspicious strings (URLs in reserved")
    w("  domains and documentation address ranges, Run keys, shell commands), high-entropy sections with")
    w("  packer-like names, large uninitialised sections, random or encrypted overlays and odd timestamps.")
    w("")
    w("Files with features: %d benign, %d malicious (%d skipped, %d failed by the feature tool)."
      % (counts["benign"], counts["malicious"], counts["skipped"], counts["failed"]))
    w("")
    w("| label | source | version | files |")
    w("|---|---|---|---|")
    for (label, source), n in sorted(per_source.items()):
        w("| %s | %s | %s | %d |" % (label, source, versions.get(source, "built here"), n))
    w("")
    if tools:
        w("Samples built with:")
        w("")
        for t in tools:
            w("- `%s` %s, %s (Debian: %s)" % (t["compiler"], t["version"], t["linker"],
                                               t.get("packages", "").replace(" ", ", ")))
        w("")
    w("## Held-out evaluation")
    w("")
    w("%d%% of the files, chosen by a hash of their SHA-256 and a fixed seed, were held out of training:"
      % HOLDOUT_PERCENT)
    w("%d benign and %d malicious. On them:" % (metrics["negatives"], metrics["positives"]))
    w("")
    w("| measure | value |")
    w("|---|---|")
    w("| ROC AUC | %.4f |" % metrics["auc"])
    for mode, threshold in THRESHOLDS:
        tpr, fpr, tp, fp = metrics["rates"][threshold]
        w("| %s threshold %s: true positive rate | %.4f (%d of %d) |"
          % (mode, threshold, tpr, tp, metrics["positives"]))
        w("| %s threshold %s: false positive rate | %.4f (%d of %d) |"
          % (mode, threshold, fpr, fp, metrics["negatives"]))
    w("")
    w("These numbers describe this corpus only. The held-out files come from the same packages and the")
    w("same sample generator as the training files, so they are far easier than real-world files.")
    w("")
    if model_info["api_checked"]:
        w("The held-out scores were computed twice, by the trainer and by loading `model_compressed.bin`")
        w("through the LightGBM C API with float32 rows, as the scanner does; they agree exactly.")
        w("")
    if examples:
        w("Scores of a few corpus files (the features of the file with this SHA-256, as the scanner")
        w("computes them, scored by this model):")
        w("")
        w("| source | file | SHA-256 | label | held out | score |")
        w("|---|---|---|---|---|---|")
        for source, member, digest, label, score in examples:
            w("| %s | `%s` | `%s` | %s | %s | %.6f |"
              % (source, member, digest, label, "yes" if is_held_out(digest) else "no", score))
        w("")
    w("## Training")
    w("")
    w("LightGBM 4.5.0 command-line trainer, single-threaded and deterministic:")
    w("")
    w("```")
    for key, value in model_info["params"]:
        if key not in ("task", "data", "output_model", "verbosity", "header", "label_column"):
            w("%s = %s" % (key, value))
    w("```")
    if model_info["categorical_split"] or model_info["categorical_unused"]:
        w("")
        w("Categorical columns split on by some tree: %s. Constant in the training data (no split possible): %s."
          % (", ".join(map(str, model_info["categorical_split"])) or "none",
             ", ".join(map(str, model_info["categorical_unused"])) or "none"))
    w("")
    w("## Rebuilding")
    w("")
    w("```")
    w("scripts/build_model.sh [path/to/veldrin-features]")
    w("```")
    w("")
    w("runs the corpus script, this repository's feature tool and the training, and rewrites the files")
    w("of this folder. With the same Debian package versions and compilers (listed above), the same")
    w("feature extraction and LightGBM 4.5.0 it reproduces the model byte for byte.")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


# --- Main ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--features", help="veldrin-features output for the corpus")
    parser.add_argument("--veldrin-features", help="run this feature tool over --corpus instead")
    parser.add_argument("--corpus", help="corpus folder (benign/, malicious/, manifest.tsv)")
    parser.add_argument("--lightgbm", default=os.path.join(
        os.environ.get("VELDRIN_DEPS_DIR", os.path.expanduser("~/.cache/veldrin-deps")),
        "lightgbm-4.5.0-linux", "bin", "lightgbm"), help="LightGBM command-line program")
    parser.add_argument("--model-check", help="veldrin-model-check program: score the held-out files "
                        "through the LightGBM C API too")
    parser.add_argument("--model-dir", required=True, help="where the model files are written")
    parser.add_argument("--work-dir", required=True, help="scratch folder for the trainer's files")
    args = parser.parse_args()

    if not os.access(args.lightgbm, os.X_OK):
        sys.exit("train: no LightGBM program at %s (scripts/deps.sh builds it)" % args.lightgbm)
    os.makedirs(args.work_dir, exist_ok=True)
    os.makedirs(args.model_dir, exist_ok=True)

    if args.features:
        with open(args.features) as f:
            lines = f.read().splitlines()
    elif args.veldrin_features and args.corpus:
        lines = run_feature_tool(args.veldrin_features, args.corpus)
        with open(os.path.join(args.work_dir, "features.tsv"), "w") as f:
            f.write("\n".join(lines) + "\n")
    else:
        sys.exit("train: give --features, or --veldrin-features with --corpus")

    rows, skipped, failed = parse_features(lines)
    for path, text in failed:
        log("feature tool failed on %s: %s" % (path, text))
    train = [r for r in rows if not is_held_out(r[0])]
    test = [r for r in rows if is_held_out(r[0])]
    counts = {
        "rows": rows,
        "benign": sum(1 for r in rows if r[1] == 0),
        "malicious": sum(1 for r in rows if r[1] == 1),
        "skipped": len(skipped),
        "failed": len(failed),
    }
    log("%d benign, %d malicious (%d skipped, %d failed); %d for training, %d held out"
        % (counts["benign"], counts["malicious"], len(skipped), len(failed), len(train), len(test)))
    for subset, name in ((train, "training"), (test, "held-out")):
        if len({r[1] for r in subset}) != 2:
            sys.exit("train: the %s set lacks one of the labels" % name)

    write_csv(os.path.join(args.work_dir, "train.csv"), train)
    model_bytes, params = train_full_model(args.lightgbm, args.work_dir)
    categorical_split, categorical_unused = check_model_text(model_bytes.decode("ascii"))

    # The held-out scores come from LightGBM loading the written model file,
    # the same loader the scanner uses.
    scores = score_rows(args.lightgbm, args.work_dir, "heldout", test)
    labels = [r[1] for r in test]
    if len(scores) != len(labels):
        sys.exit("train: %d predictions for %d held-out files" % (len(scores), len(labels)))
    metrics = {
        "auc": roc_auc(labels, scores),
        "positives": sum(labels),
        "negatives": len(labels) - sum(labels),
        "rates": {t: rates(labels, scores, t) for _, t in THRESHOLDS},
    }
    with open(os.path.join(args.work_dir, "heldout_scores.tsv"), "w") as f:
        for r, s in zip(test, scores):
            f.write("%s\t%d\t%.9g\n" % (r[0], r[1], s))

    compressed = zlib.compress(model_bytes, 9)
    if zlib.decompress(compressed) != model_bytes:
        sys.exit("train: zlib round trip failed")
    with open(os.path.join(args.model_dir, "model_compressed.bin"), "wb") as f:
        f.write(compressed)
    with open(os.path.join(args.model_dir, "model_inflated_size.txt"), "w") as f:
        f.write("%d\n" % len(model_bytes))
    if args.model_check:
        worst = cross_check(args.model_check, args.model_dir, args.work_dir, test, scores)
        log("C API load: %d trees, %d features, Column_ names; held-out scores match (largest difference %g)"
            % (NUM_TREES, NUM_FEATURES, worst))
    model_info = {
        "inflated_size": len(model_bytes),
        "inflated_sha256": hashlib.sha256(model_bytes).hexdigest(),
        "compressed_size": len(compressed),
        "compressed_sha256": hashlib.sha256(compressed).hexdigest(),
        "categorical_split": categorical_split,
        "categorical_unused": categorical_unused,
        "api_checked": bool(args.model_check),
        "params": params,
    }
    if args.corpus:
        examples = pick_examples(args.corpus, rows)
        example_scores = score_rows(args.lightgbm, args.work_dir, "examples", [e[4] for e in examples])
        examples = [e[:4] + (s,) for e, s in zip(examples, example_scores)]
        write_model_card(os.path.join(args.model_dir, "README.md"), args.corpus, counts, metrics, model_info,
                         examples)

    print("model: %d bytes inflated, %d compressed (sha256 %s)"
          % (len(model_bytes), len(compressed), model_info["compressed_sha256"]))
    print("categorical columns split on: %s; constant in training: %s"
          % (", ".join(map(str, categorical_split)) or "none", ", ".join(map(str, categorical_unused)) or "none"))
    print("held out: %d benign, %d malicious" % (metrics["negatives"], metrics["positives"]))
    print("AUC %.4f" % metrics["auc"])
    for mode, threshold in THRESHOLDS:
        tpr, fpr, tp, fp = metrics["rates"][threshold]
        print("%-7s threshold %-8s TPR %.4f (%d/%d)  FPR %.4f (%d/%d)"
              % (mode, threshold, tpr, tp, metrics["positives"], fpr, fp, metrics["negatives"]))


if __name__ == "__main__":
    main()
