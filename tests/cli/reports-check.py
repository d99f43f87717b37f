#!/usr/bin/env python3
"""Body files and DFXML reports against the forensic tools that read and write them:
reports-check.py QUENLOW FIXTURE_DIR SOURCE_DIR.

The ext4 fixture image is listed with ls -R --bodyfile (mactime -b must read it; every line
must equal fls -m's for the same name), saved with --dfxml on its own (byte runs equal to
fiwalk's, sizes and hashes to the manifest and the saved files) and striped into a RAID-5
with a member missing (the same runs; every member run's bytes on its member are the disk's,
the missing member's runs are rebuilt from parity). Carved finds are reported likewise."""
import hashlib
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

Q, FIXTURES, SOURCE = sys.argv[1:4]
IMAGE = os.path.join(FIXTURES, "ext/ext4/ext4.img")
NS = {"d": "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML", "q": "urn:quenlow:dfxml:1"}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, check=True, **kw).stdout


def body_lines(data):
    return {line.split(b"|")[1]: line for line in data.splitlines()}


def fileobjects(path):
    out = {}
    for fo in ET.parse(path).getroot().iter("{%s}fileobject" % NS["d"]):
        runs = [(int(r.get("file_offset")), int(r.get("img_offset")), int(r.get("len")), r)
                for r in fo.iter("{%s}byte_run" % NS["d"]) if r.get("fill") is None]  # holes left out
        out[fo.findtext("d:filename", namespaces=NS)] = (fo, runs)
    return out


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


with tempfile.TemporaryDirectory() as tmp:
    # Body file: mactime reads it, and it says what fls -m says.
    body = os.path.join(tmp, "body.txt")
    run(Q, "-m", IMAGE, "-l", "0", "ls", "0", "--scan", "-R", "--bodyfile", body)
    timeline = run("mactime", "-b", body, "-d")
    check(timeline.count(b"\n") > 800, "mactime made a short timeline")
    ours, theirs = body_lines(open(body, "rb").read()), body_lines(run("fls", "-r", "-m", "/", IMAGE))
    check(len(set(ours) & set(theirs)) >= 820, "few names in common with fls")
    for name in set(ours) & set(theirs):
        check(ours[name] == theirs[name], "body line differs from fls: %r / %r" % (ours[name], theirs[name]))
    check(set(ours) <= set(theirs), "names fls does not list: %r" % sorted(set(ours) - set(theirs))[:3])

    # DFXML of a save from the image itself, against fiwalk and the saved files.
    def save(members, level_args, name):
        out, report = os.path.join(tmp, name), os.path.join(tmp, name + ".xml")
        args = [a for m in members for a in ("-m", m)] + level_args
        run(Q, *args, "save", "0", "--scan", "/", "--out", out, "--yes", "--dfxml", report)
        run("xmllint", "--noout", report)
        return out, fileobjects(report)

    out, plain = save([IMAGE], ["-l", "0"], "plain")
    fiwalk_xml = os.path.join(tmp, "fiwalk.xml")
    run("fiwalk", "-X", fiwalk_xml, IMAGE)
    peer = fileobjects(fiwalk_xml)
    compared = 0
    disk = open(IMAGE, "rb").read()
    for name, (fo, runs) in plain.items():
        saved = os.path.join(out, name)
        check(int(fo.findtext("d:filesize", namespaces=NS)) == os.path.getsize(saved), name + ": size")
        check(fo.findtext("d:hashdigest", namespaces=NS) == sha256(saved), name + ": hash of the saved file")
        data = open(saved, "rb").read()
        for file_offset, img, length, _ in runs:
            check(data[file_offset:file_offset + length] == disk[img:img + length], name + ": a run is not its bytes")
        # fiwalk gives no runs for some files (many extents, far offsets): compared where it does.
        if name in peer and peer[name][1] and fo.findtext("d:meta_type", namespaces=NS) == "1":
            compared += 1
            theirs_runs = [r[:3] for r in peer[name][1]]
            check([r[:3] for r in runs] == theirs_runs, name + ": byte runs differ from fiwalk's")
    check(compared > 780, "few files compared with fiwalk: %d" % compared)

    # The same volume on RAID-5 (3 members, layout 3, 64 KiB units) with member 1 missing.
    prefix = os.path.join(tmp, "m")
    run(sys.executable, os.path.join(SOURCE, "tests/fixtures/stripe.py"), "stripe", "--level", "5", "--layout", "3",
        "--stripe", "128", "--members", "3", IMAGE, prefix)
    members = [prefix + "0.img", "MISSING", prefix + "2.img"]
    _, raid = save(members, ["-l", "5", "--layout", "3", "-s", "128"], "raid")
    opened = {i: open(m, "rb").read() for i, m in enumerate(members) if m != "MISSING"}
    rebuilt = 0
    for name, (fo, runs) in raid.items():
        check([r[:3] for r in runs] == [r[:3] for r in plain[name][1]], name + ": RAID runs differ")
        for _, img, length, element in runs:
            pieces = element.findall("q:member_run", NS)
            check(sum(int(p.get("len")) for p in pieces) == length, name + ": member runs do not cover the run")
            for p in pieces:
                at, n, member = int(p.get("disk_offset")), int(p.get("len")), int(p.get("member"))
                if p.get("rebuilt") == "parity":
                    rebuilt += 1
                    check(member == 1, name + ": rebuilt from a member that is there")
                else:
                    off = int(p.get("member_offset"))
                    check(opened[member][off:off + n] == disk[at:at + n], name + ": member bytes are not the disk's")
    check(rebuilt > 100, "few runs rebuilt from parity: %d" % rebuilt)
    # A report is never written over a member.
    args = [a for m in members for a in ("-m", m)] + ["-l", "5", "--layout", "3", "-s", "128"]
    before = sha256(members[0])
    for more in (["ls", "0", "--scan", "-R", "--bodyfile", members[0]],
                 ["save", "0", "--scan", "hello.txt", "--out", os.path.join(tmp, "again"), "--dfxml", members[0]]):
        refused = subprocess.run([Q, *args, *more], capture_output=True)
        check(refused.returncode != 0 and b"never writes to a source" in refused.stderr, "a report over a member")
    check(sha256(members[0]) == before, "a member was written")

    # Carved finds: one run each, the bytes there hashing to the report's digest.
    carve_image = os.path.join(tmp, "carve.img")
    run(sys.executable, os.path.join(SOURCE, "tests/fixtures/make-carve-image.py"), carve_image)
    end = os.path.getsize(carve_image) // 512 - 1
    report = os.path.join(tmp, "carve.xml")
    subprocess.run([Q, "-m", carve_image, "-l", "0", "carve", "--at", "0", "--end", str(end), "--out",
                    os.path.join(tmp, "carved"), "--dfxml", report], capture_output=True)
    run("xmllint", "--noout", report)
    carved = open(carve_image, "rb").read()
    finds = fileobjects(report)
    check(len(finds) > 3, "few finds reported")
    for name, (fo, runs) in finds.items():
        (_, img, length, _), = runs
        check(hashlib.sha256(carved[img:img + length]).hexdigest() == fo.findtext("d:hashdigest", namespaces=NS),
              name + ": carved bytes do not hash to the report's digest")

for f in failures[:20]:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
