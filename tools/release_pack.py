#!/usr/bin/env python3
"""Packs a folder into an archive whose bytes depend only on the files'
names, contents and executable bits (tools/release.sh):

    release_pack.py tar OUT.tar.gz TOP FOLDER EPOCH
    release_pack.py zip OUT.zip TOP FOLDER EPOCH

Every file under FOLDER goes in below the folder name TOP, in sorted order,
with the time EPOCH (seconds since 1970; a zip cannot hold one before 1980),
owner and group 0 without names, and mode 0755 for an executable file,
0644 for any other; folders 0755. The gzip header carries the same time and
no file name."""
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile

ZIP_EARLIEST = 315532800  # 1980-01-01, the first time a zip entry can carry


def entries(folder):
    """(relative path, is a folder, mode) of everything under folder, sorted."""
    out = []
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if os.path.isdir(path):
                out.append((rel, True, 0o755))
            else:
                executable = os.stat(path).st_mode & stat.S_IXUSR
                out.append((rel, False, 0o755 if executable else 0o644))
    return sorted(out)


def pack_tar(out, top, folder, epoch):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as tar:
        names = [("", True, 0o755)] + entries(folder)
        for rel, is_folder, mode in names:
            info = tarfile.TarInfo(os.path.join(top, rel) if rel else top)
            info.mtime, info.mode = epoch, mode
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if is_folder:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                with open(os.path.join(folder, rel), "rb") as f:
                    info.size = os.fstat(f.fileno()).st_size
                    tar.addfile(info, f)
    with open(out, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=epoch) as gz:
            gz.write(data.getvalue())


def pack_zip(out, top, folder, epoch):
    stamp = time.gmtime(max(epoch, ZIP_EARLIEST))[:6]
    with zipfile.ZipFile(out, "w") as z:
        for rel, is_folder, mode in [("", True, 0o755)] + entries(folder):
            name = os.path.join(top, rel) if rel else top
            info = zipfile.ZipInfo(name + "/" if is_folder else name, date_time=stamp)
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = ((stat.S_IFDIR if is_folder else stat.S_IFREG) | mode) << 16
            if is_folder:
                info.external_attr |= 0x10  # the MS-DOS folder flag
                z.writestr(info, b"")
                continue
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, rel), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in ("tar", "zip"):
        sys.stderr.write(__doc__)
        return 2
    kind, out, top, folder, epoch = sys.argv[1:]
    (pack_tar if kind == "tar" else pack_zip)(out, top, folder, int(epoch))
    return 0


if __name__ == "__main__":
    sys.exit(main())
