#!/usr/bin/python3
"""Writes a made-up feature dump in the format of `veldrin-features`, to test
the training script without a corpus: random vectors in which a few columns,
the categorical ones among them, lean towards one label. With --separable the
lean is strong enough that the labels split cleanly, as a real corpus of
built samples tends to.

    synthetic_features.py --rows 1500 --out features.tsv [--separable]
"""

import argparse
import random
import struct

NUM_FEATURES = 2568
SIGNAL_COLUMNS = [0, 1, 8, 300, 520, 771, 994, 995, 1300, 2000, 2437, 2567]


def f32(value):
    return "%.9g" % struct.unpack("<f", struct.pack("<f", value))[0]


def row(rng, malicious, strength):
    values = [0.0] * NUM_FEATURES
    # Sparse background: a fifth of the columns hold something.
    for column in rng.sample(range(NUM_FEATURES), NUM_FEATURES // 5):
        values[column] = rng.choice([rng.random(), float(rng.randint(0, 50)), rng.gauss(0, 3)])
    shift = strength if malicious else 0.0
    for column in SIGNAL_COLUMNS:
        values[column] = rng.gauss(shift, 1.0)
    values[2] = float(rng.random() < (0.7 if malicious else 0.95))
    values[3], values[4] = 77.0, 90.0
    values[5] = float(rng.choice([0x90, 0x50, 0x00, rng.randint(0, 255)]))
    values[6] = float(rng.choice([0, 0, 1, rng.randint(0, 255)]))
    values[701] = float(rng.choice([6, 14] if not malicious or rng.random() < 0.5 else [2, 25, 33]))
    values[702] = float(rng.choice([2, 3, 10] if not malicious else [2, 2, 3, 1, 9]))
    return [f32(v) for v in values]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1500)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--separable", action="store_true")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    strength = 6.0 if args.separable else 0.6
    with open(args.out, "w") as f:
        for i in range(args.rows):
            malicious = rng.random() < 0.3
            name = "%064x" % rng.getrandbits(256)
            path = "/synthetic/%s/%s" % ("malicious" if malicious else "benign", name)
            kind = rng.random()
            if kind < 0.01:
                f.write("%s\tSKIP\n" % path)
            elif kind < 0.015:
                f.write("%s\tERROR Cannot read file\n" % path)
            else:
                f.write("%s\t%s\n" % (path, ",".join(row(rng, malicious, strength))))


if __name__ == "__main__":
    main()
