"""Writes COUNT small text files (200 to 1,200 bytes, 100 to a folder) below DIR, the same
every time: the payload of the many-files and progress benchmarks.
Usage: make_small_files.py DIR COUNT"""
import os
import random
import sys

root, count = sys.argv[1], int(sys.argv[2])
words = "setup install file copy mode key archive entry stub license path name folder".split()
rng = random.Random(7)
for i in range(count):
    folder = os.path.join(root, "dir%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    size = rng.randrange(200, 1201)
    text = []
    while sum(len(w) + 1 for w in text) < size:
        text.append(rng.choice(words) + str(rng.randrange(1000)))
    with open(os.path.join(folder, "file%05d.txt" % i), "w") as out:
        out.write(" ".join(text)[:size])
