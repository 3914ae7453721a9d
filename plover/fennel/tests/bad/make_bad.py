#!/usr/bin/env python3
"""Remakes the small broken inputs of this folder from the system tools'
output: each file is cut short or damaged in one known place. Run it from
anywhere; manifest.txt says what each file must make a reader say."""
import os
import struct
import subprocess
import zlib

here = os.path.dirname(os.path.abspath(__file__))
text = b"".join(b"line %d: the quick brown fox jumps over the lazy dog %d\n" % (i, i * i % 89)
                for i in range(300))


def tool(*cmd, data=text):
    return subprocess.run(list(cmd), input=data, stdout=subprocess.PIPE, check=True).stdout


def put(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


def flip(data, at, mask=0xff):
    b = bytearray(data)
    b[at] ^= mask
    return bytes(b)


gz = tool("gzip", "-n", "-c")
put("gzip_header_only.gz", gz[:6])
put("gzip_cut_in_data.gz", gz[:len(gz) // 2])
put("gzip_no_trailer.gz", gz[:-8])
put("gzip_bad_crc.gz", flip(gz, len(gz) - 8))
put("gzip_bad_length.gz", flip(gz, len(gz) - 1))
put("gzip_bad_block_type.gz", gz[:10] + b"\x07" + b"\x00" * 8)
put("gzip_bad_method.gz", b"\x1f\x8b\x07" + gz[3:])
put("gzip_trailing_garbage.gz", gz + b"not gzip")
put("gzip_second_member_cut.gz", gz + gz[:len(gz) // 2])

bz = tool("bzip2", "-c")
put("bzip2_header_only.bz2", bz[:4])
put("bzip2_cut_in_data.bz2", bz[:len(bz) // 2])
put("bzip2_bad_data.bz2", flip(bz, len(bz) // 2))
put("bzip2_bad_block_magic.bz2", bz[:4] + b"\x00" * 16)
put("bzip2_trailing_garbage.bz2", bz + b"garbage!")

xz = tool("xz", "-c")
put("xz_header_only.xz", xz[:12])
put("xz_cut_in_data.xz", xz[:len(xz) // 2])
put("xz_bad_data.xz", flip(xz, len(xz) // 2))
put("xz_bad_header_crc.xz", flip(xz, 8))
put("xz_no_footer.xz", xz[:-12])
put("xz_trailing_garbage.xz", xz + b"garbage!")

lzo = tool("lzop", "-c")
# the header lzop writes for standard input: magic, then 34 bytes up to and
# including the (empty) name, then the header checksum
hdr_end = 9 + 25 + 4
assert lzo[9 + 24] == 0  # name length
put("lzo_header_cut.lzo", lzo[:20])
put("lzo_bad_header_checksum.lzo", flip(lzo, hdr_end - 1))
put("lzo_cut_in_block.lzo", lzo[:hdr_end + 40])
put("lzo_no_end_marker.lzo", lzo[:-4])
put("lzo_bad_data_checksum.lzo", flip(lzo, hdr_end + 8))


def lzop_header(flags, method=1):
    body = struct.pack(">HHHBBIIIIB", 0x1040, 0x20a0, 0x0940, method, 5, flags, 0o100644, 0, 0, 0)
    return b"\x89LZO\x00\r\n\x1a\n" + body + struct.pack(">I", zlib.adler32(body))


block = lzo[hdr_end:-4]
dst_len, src_len = struct.unpack(">II", block[:8])
packed = block[12:12 + src_len]  # lzop by default checksums the data only (adler32)
assert src_len < dst_len and len(packed) == src_len
# no checksums at all, so only the decompressor can notice the damage: the
# compressed bytes end early
short = packed[:src_len - 20]
put("lzo_corrupt_compressed.lzo", lzop_header(0) + struct.pack(">II", dst_len, len(short))
    + short + b"\x00" * 4)
put("lzo_block_too_large.lzo", lzop_header(0) + struct.pack(">II", 0x7fffffff, 100) + b"x" * 100)
put("lzo_src_exceeds_dst.lzo", lzop_header(0) + struct.pack(">II", 100, 200) + b"x" * 200)
put("lzo_unknown_method.lzo", lzop_header(0, method=0x1a) + struct.pack(">I", 0))
put("lzo_filtered.lzo", lzop_header(0x800) + struct.pack(">I", 0))
put("lzo_trailing_garbage.lzo", lzo + b"garbage!!")

zs = tool("zstd", "-q", "-c", "--check")
put("zstd_header_only.zst", zs[:6])
put("zstd_cut_in_data.zst", zs[:len(zs) // 2])
put("zstd_no_checksum.zst", zs[:-4])
put("zstd_bad_checksum.zst", flip(zs, len(zs) - 1))
put("zstd_trailing_garbage.zst", zs + b"garbage!")

lz = tool("lz4", "-q", "-c")
put("lz4_header_only.lz4", lz[:7])
put("lz4_cut_in_data.lz4", lz[:len(lz) // 2])
put("lz4_no_end_mark.lz4", lz[:-8])
put("lz4_bad_content_checksum.lz4", flip(lz, len(lz) - 1))
assert lz[4] & 0x08 == 0  # no content size: the header checksum is byte 6
put("lz4_bad_header_checksum.lz4", flip(lz, 6))
put("lz4_trailing_garbage.lz4", lz + b"garbage!")
