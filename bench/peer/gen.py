#!/usr/bin/env python3
"""The peer bench's extension folder, made the same way on every run.

500 files (300 JS, 100 JSON, 100 PNG, about 10.8 MB) and manifest.json. The
folder's state (each file's generation and build number, the version) lives
in a small JSON file; each step changes it as a scenario says and rewrites
only the files whose content changed, each with a time that follows from its
content, so that unchanged files look unchanged to every tool.

  gen.py init STATE SRC             the first version, written to SRC
  gen.py step STATE SRC SCENARIO N  changed | bump | all (the N-th step)
  gen.py zip SRC OUT.zip            SRC as a release archive (zorvent-extension/)
  gen.py version STATE              the folder's version
"""
import json
import os
import random
import sys
import zipfile

FRAGMENT = "tfoL84evo0qX2cGlk+3SZ02t+AuazdxL3P/bQPf/mpXFPB"
JS, JSONS, PNGS = 300, 100, 100
WORDS = ("function return const let var this that value index result length push map "
         "filter reduce object array string number await async promise then catch error "
         "window document element listener event target options config state update "
         "render props render children node parent tab storage chrome runtime message").split()


def name(i):
    if i < JS:
        return f"js/m{i % 10}/f{i}.js"
    if i < JS + JSONS:
        return f"data/d{i}.json"
    return f"img/i{i}.png"


def content(i, gen, bump):
    rng = random.Random(f"{i}/{gen}")
    if i < JS:
        size = 14000 + (i * 7919) % 12000
        out = [f"/* zorvent sample extension, build 1.0.{bump} */\n"]
        n = len(out[0])
        while n < size:
            line = "  " + " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12))) + ";\n"
            out.append(line)
            n += len(line)
        return "".join(out).encode()
    if i < JS + JSONS:
        size = 6000 + (i * 104729) % 4000
        out = ['{\n  "version": "1.0.%d",\n' % bump]
        n = len(out[0])
        k = 0
        while n < size:
            line = '  "k%d": "%s",\n' % (k, " ".join(rng.choice(WORDS) for _ in range(6)))
            out.append(line)
            n += len(line)
            k += 1
        out.append('  "end": true\n}\n')
        return "".join(out).encode()
    size = 36000 + (i * 15485863) % 8000
    return b"\x89PNG\r\n\x1a\n" + rng.randbytes(size - 8)


def manifest(version):
    return json.dumps({"manifest_version": 3, "name": "Zorvent peer bench", "version": version,
                       "key": FRAGMENT}, indent=2).encode() + b"\n"


def write(path, data, stamp):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.utime(tmp, (stamp, stamp))
    os.rename(tmp, path)


def sync(state, src, old):
    base = 1_700_000_000
    for i in range(JS + JSONS + PNGS):
        key = [state["gen"][i], state["bump"][i]]
        if old is not None and old["gen"][i] == key[0] and old["bump"][i] == key[1]:
            continue
        write(os.path.join(src, name(i)), content(i, *key), base + 1000 * state["n"] + i)
    write(os.path.join(src, "manifest.json"), manifest(f"1.0.{state['n']}"), base + 1000 * state["n"])


def main():
    cmd = sys.argv[1]
    if cmd == "init":
        state = {"n": 1, "gen": [0] * 500, "bump": [0] * 500}
        sync(state, sys.argv[3], None)
    elif cmd == "step":
        with open(sys.argv[2]) as f:
            state = json.load(f)
        old = json.loads(json.dumps(state))
        scenario, step = sys.argv[4], int(sys.argv[5])
        if scenario == "changed":
            for k in range(10):
                state["gen"][(step * 37 + k * 50) % 500] += 1
        elif scenario == "bump":
            for k in range(10):
                state["bump"][(step * 13 + k * 40) % 400] += 1
        elif scenario == "all":
            state["gen"] = [g + 1 for g in state["gen"]]
        else:
            sys.exit("unknown scenario " + scenario)
        state["n"] += 1
        sync(state, sys.argv[3], old)
    elif cmd == "zip":
        src = sys.argv[2]
        with zipfile.ZipFile(sys.argv[3] + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
            for root, dirs, files in os.walk(src):
                dirs.sort()
                for f in sorted(files):
                    p = os.path.join(root, f)
                    rel = os.path.relpath(p, src)
                    info = zipfile.ZipInfo("zorvent-extension/" + rel, (2024, 1, 1, 0, 0, 0))
                    info.external_attr = 0o644 << 16
                    info.compress_type = zipfile.ZIP_DEFLATED
                    with open(p, "rb") as fh:
                        z.writestr(info, fh.read())
        os.rename(sys.argv[3] + ".tmp", sys.argv[3])
        return
    elif cmd == "version":
        with open(sys.argv[2]) as f:
            print("1.0.%d" % json.load(f)["n"])
        return
    else:
        sys.exit(__doc__)
    with open(sys.argv[2], "w") as f:
        json.dump(state, f)


main()
