#!/usr/bin/env python3
"""Checks that the targets scripts/run.sh builds make the whole program
folder: every build step that writes into BUILD/bin is among their inputs, so
a newcomer's run gets every file the full build puts there.

Usage: check-program-folder.py BUILD_DIR
"""
import os
import re
import sys

build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build")
bindir = os.path.join(build, "bin")
here = os.path.dirname(os.path.realpath(__file__))

# The targets are the arguments run.sh passes to setup.sh.
targets = []
for line in open(os.path.join(here, "run.sh"), encoding="utf-8"):
    m = re.match(r'\s*"\$here/scripts/setup.sh"\s+(.*)$', line)
    if m:
        targets = m.group(1).split()
if not targets:
    print("scripts/run.sh names no targets for setup.sh")
    sys.exit(1)


def unescape(path):
    return path.replace("$ ", " ").replace("$:", ":").replace("$$", "$")


# Every build statement of the manifest: its outputs, inputs and command.
statements = []
manifest = open(os.path.join(build, "build.ninja"), encoding="utf-8").read()
manifest = manifest.replace("$\n", "")
for m in re.finditer(r"^build (.+?)(?<!\$): (\S+)([^\n]*)\n((?:  [^\n]*\n)*)",
                     manifest, re.M):
    def paths(text):
        return [unescape(p) for p in re.split(r"(?<!\$) ", text)
                if p and p not in ("|", "||", "|@")]
    outs = paths(m.group(1).replace(" | ", " "))
    ins = paths(m.group(3))
    command = ""
    for line in m.group(4).splitlines():
        if line.strip().startswith("COMMAND ="):
            command = line.split("=", 1)[1]
    statements.append((outs, m.group(2), ins, command))

producer = {}
for st in statements:
    for o in st[0]:
        producer[o] = st

# Everything the run targets build, following every kind of dependency.
built = set()
todo = list(targets)
while todo:
    t = todo.pop()
    if t in built:
        continue
    built.add(t)
    st = producer.get(t)
    if st:
        todo.extend(st[0])
        todo.extend(st[2])

writers = []
for outs, rule, ins, command in statements:
    if rule == "phony":
        continue
    into_bin = any(o.startswith("bin/") or o.startswith(bindir + "/") for o in outs)
    # Commands that copy folders into the program folder name it only there.
    if into_bin or re.search(re.escape(bindir) + r"(/|\s|$)", command):
        writers.append(outs[0])

missing = sorted(w for w in writers if w not in built)
if not writers:
    print("no build step writes into %s: the manifest was not read" % bindir)
    sys.exit(1)
if missing:
    print("The targets of scripts/run.sh (%s) leave out:" % " ".join(targets))
    for w in missing:
        print("  " + w)
    sys.exit(1)
print("%s make all %d steps that write into %s" % (" ".join(targets), len(writers), bindir))
