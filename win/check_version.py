#!/usr/bin/env python3
"""Checks a PE image's version resource against a version:

    check_version.py IMAGE MAJOR.MINOR.PATCH

The fixed file information (FILEVERSION, PRODUCTVERSION) must read
MAJOR.MINOR.PATCH.0, and the FileVersion and ProductVersion texts
MAJOR.MINOR.PATCH. Reads the resource section only; exits 1 with what differs.
"""
import struct
import sys

FIXED_SIGNATURE = 0xFEEF04BD


def resource_section(image):
    if image[:2] != b"MZ":
        raise ValueError("not a PE image (no MZ header)")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image (no PE signature)")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    table = pe + 24 + optional_size
    for i in range(sections):
        entry = table + 40 * i
        name = image[entry:entry + 8].rstrip(b"\0")
        raw_size, raw_offset = struct.unpack_from("<II", image, entry + 16)
        if name == b".rsrc":
            return image[raw_offset:raw_offset + raw_size]
    raise ValueError("no .rsrc section")


def fixed_versions(rsrc):
    signature = struct.pack("<I", FIXED_SIGNATURE)
    at = rsrc.find(signature)
    if at < 0 or rsrc.find(signature, at + 1) >= 0:
        raise ValueError("not exactly one VS_FIXEDFILEINFO")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", rsrc, at + 8)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    return dotted(file_ms, file_ls), dotted(product_ms, product_ls)


def version_text(rsrc, key):
    """The value of a StringFileInfo entry: after the key's NUL, aligned to 4."""
    encoded = (key + "\0").encode("utf-16-le")
    at = rsrc.find(encoded)
    if at < 0:
        raise ValueError(f"no {key} text")
    start = at + len(encoded)
    start += -start % 4
    end = rsrc.find(b"\0\0", start)
    while end >= 0 and (end - start) % 2:
        end = rsrc.find(b"\0\0", end + 1)
    return rsrc[start:end].decode("utf-16-le")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, version = argv[1], argv[2]
    try:
        with open(path, "rb") as f:
            rsrc = resource_section(f.read())
        file_version, product_version = fixed_versions(rsrc)
        texts = {key: version_text(rsrc, key) for key in ("FileVersion", "ProductVersion")}
    except (OSError, ValueError, struct.error) as error:
        print(f"{path}: {error}", file=sys.stderr)
        return 1
    wrong = []
    for what, got, want in (("FILEVERSION", file_version, version + ".0"),
                            ("PRODUCTVERSION", product_version, version + ".0"),
                            ("FileVersion", texts["FileVersion"], version),
                            ("ProductVersion", texts["ProductVersion"], version)):
        if got != want:
            wrong.append(f"{what} is {got}, not {want}")
    for line in wrong:
        print(f"{path}: {line}", file=sys.stderr)
    if not wrong:
        print(f"{path}: version {version}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
