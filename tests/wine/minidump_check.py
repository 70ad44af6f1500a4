"""Reads a minidump's header and stream directory: exits 0 when the file is a
minidump ("MDMP") with an exception stream of the expected exception code
whose thread is one of the dump's threads, else prints why and exits 1.

Usage: minidump_check.py DUMP EXCEPTION_CODE_HEX"""

import struct
import sys

THREAD_LIST, EXCEPTION = 3, 6


def check(path, want_code):
    data = open(path, "rb").read()
    if len(data) < 32 or data[:4] != b"MDMP":
        return f"{path}: no MDMP header"
    count, rva = struct.unpack_from("<II", data, 8)
    streams = {}
    for i in range(count):
        kind, size, at = struct.unpack_from("<III", data, rva + 12 * i)
        streams[kind] = (size, at)
    if EXCEPTION not in streams:
        return f"{path}: no exception stream among stream types {sorted(streams)}"
    if THREAD_LIST not in streams:
        return f"{path}: no thread list"
    _, exc = streams[EXCEPTION]
    thread_id, _, code = struct.unpack_from("<III", data, exc)
    if code != want_code:
        return f"{path}: exception code {code:#010x}, wanted {want_code:#010x}"
    # The thread context follows the 152-byte exception record, as a size and an offset.
    ctx_size, _ = struct.unpack_from("<II", data, exc + 8 + 152)
    if ctx_size < 1232:
        return f"{path}: the exception's thread context is {ctx_size} bytes, not an x64 CONTEXT"
    _, at = streams[THREAD_LIST]
    (threads,) = struct.unpack_from("<I", data, at)
    # MINIDUMP_THREAD is 48 bytes; its first field is the thread id.
    ids = [struct.unpack_from("<I", data, at + 4 + 48 * i)[0] for i in range(threads)]
    if thread_id not in ids:
        return f"{path}: faulting thread {thread_id} not among the dump's threads {ids}"
    return None


if __name__ == "__main__":
    problem = check(sys.argv[1], int(sys.argv[2], 16))
    if problem:
        print(problem)
        sys.exit(1)
