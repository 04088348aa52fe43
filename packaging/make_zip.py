#!/usr/bin/python3
"""Writes the staged package folder as a zip that depends only on the files:
entries sorted, every one under FOLDER/, dated to SOURCE_DATE_EPOCH, with
fixed permissions. Usage: make_zip.py STAGE ZIP FOLDER."""
import os
import sys
import time
import zipfile


def main(stage, target, folder):
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # Zip dates start in 1980 and carry no time zone: the epoch as UTC.
    date = time.gmtime(max(epoch, 315532800))[:6]
    names = []
    for root, _, files in os.walk(stage):
        for name in files:
            path = os.path.join(root, name)
            names.append(os.path.relpath(path, stage).replace(os.sep, "/"))
    temporary = target + ".partial"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in sorted(names):
            entry = zipfile.ZipInfo(folder + "/" + name, date)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            entry.create_system = 0
            with open(os.path.join(stage, name), "rb") as source:
                archive.writestr(entry, source.read())
    os.replace(temporary, target)


if __name__ == "__main__":
    main(*sys.argv[1:4])
