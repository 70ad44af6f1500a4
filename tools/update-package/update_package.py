#!/usr/bin/python3
"""Builds test update packages for the automatic update: a ZIP archive with
"ApplyVersion.txt" and an "Updater.exe", signed with test certificates.

The Linux build's updater is a shell script that records its command line;
its signature is a detached CMS signature "Updater.exe.p7s" beside it (openssl
cms). The Windows build's updater is a tiny mingw-built program that does the
same, signed with Authenticode (osslsigncode).

The test PKI (made once per folder with openssl):
  root.pem / root.key         "Varnel Test Root", the root a test PC trusts
  publisher.pem / .key        "Varnel Test Publisher", code signing, from the root
  other.pem / .key            "Another Publisher", code signing, from the root
  rogue-root.pem, rogue.pem   a root nobody trusts and a "Varnel Test Publisher" from it
  nocn.pem / .key             O="Varnel Test Publisher" and no common name, code signing, from the root

Usage: update_package.py OUT.zip [--apply x64] [--signer publisher|other|rogue|none]
                         [--broken] [--windows] [--pki DIR] [--pad BYTES]
"""

import argparse
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLISHER = "Varnel Test Publisher"

LINUX_UPDATER = b"""#!/bin/sh
# A test updater: records how it was started, one argument a line.
out="${VARNEL_PC_ROOT:-.}/updater-args.txt"
{ echo "argc=$#"; for a in "$@"; do echo "arg=$a"; done; } > "$out.tmp" && mv "$out.tmp" "$out"
"""

WINDOWS_UPDATER_C = r"""
#include <windows.h>
/* A test updater: writes its command line beside itself as updater-args.txt. */
int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR line, int show) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
  while (n > 0 && path[n - 1] != '\\') --n;
  lstrcpyA(path + n, "..\\updater-args.txt");
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD w;
    WriteFile(f, line, lstrlenA(line), &w, NULL);
    CloseHandle(f);
  }
  (void)a; (void)b; (void)show;
  return 0;
}
"""


def _run(*cmd, cwd=None):
    subprocess.run(cmd, check=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _cert(pki, name, cn, issuer=None, ca=False, subject=None):
    key, pem = os.path.join(pki, name + ".key"), os.path.join(pki, name + ".pem")
    if os.path.exists(pem):
        return pem, key
    ext = os.path.join(pki, name + ".ext")
    with open(ext, "w") as f:
        if ca:
            f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                    "subjectKeyIdentifier=hash\n")
        else:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\n"
                    "authorityKeyIdentifier=keyid\n")
    _run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
         "-subj", subject or "/O=Varnel Test/CN=" + cn, "-out", pem + ".csr")
    if issuer is None:
        _run("openssl", "x509", "-req", "-in", pem + ".csr", "-signkey", key, "-days", "3650",
             "-sha256", "-extfile", ext, "-out", pem)
    else:
        ipem, ikey = issuer
        _run("openssl", "x509", "-req", "-in", pem + ".csr", "-CA", ipem, "-CAkey", ikey,
             "-CAcreateserial", "-days", "3650", "-sha256", "-extfile", ext, "-out", pem)
    os.remove(pem + ".csr")
    return pem, key


def make_pki(pki):
    """The test certificates in `pki` (made when missing); a dict name -> (pem, key).
    Tests running at the same time share the folder: one makes it, the others wait."""
    os.makedirs(pki, exist_ok=True)
    with open(os.path.join(pki, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        root = _cert(pki, "root", "Varnel Test Root", ca=True)
        rogue_root = _cert(pki, "rogue-root", "Rogue Root", ca=True)
        return {
            "root": root,
            "publisher": _cert(pki, "publisher", PUBLISHER, root),
            "other": _cert(pki, "other", "Another Publisher", root),
            "rogue-root": rogue_root,
            "rogue": _cert(pki, "rogue", PUBLISHER, rogue_root),
            # The publisher's name only as the organisation, with no common name.
            "nocn": _cert(pki, "nocn", None, root, subject="/O=" + PUBLISHER),
        }


def issuer_of(signer):
    return "rogue-root" if signer == "rogue" else "root"


def sign_cms(path, certs, signer):
    pem, key = certs[signer]
    _run("openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in", path, "-signer", pem,
         "-inkey", key, "-certfile", certs[issuer_of(signer)][0], "-outform", "DER",
         "-out", path + ".p7s")


def windows_updater(pki):
    """The Windows test updater (built once into the PKI folder)."""
    exe = os.path.join(pki, "updater-unsigned.exe")
    with open(os.path.join(pki, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(exe):
            src = os.path.join(pki, "updater.c")
            with open(src, "w") as f:
                f.write(WINDOWS_UPDATER_C)
            _run("x86_64-w64-mingw32-gcc", "-O2", "-mwindows", "-o", exe + ".tmp", src)
            os.replace(exe + ".tmp", exe)
    return exe


def sign_authenticode(exe, out, certs, signer):
    pem, key = certs[signer]
    chain = out + ".chain.pem"
    with open(chain, "wb") as f:
        for p in (pem, certs[issuer_of(signer)][0]):
            with open(p, "rb") as c:
                f.write(c.read())
    _run("osslsigncode", "sign", "-certs", chain, "-key", key, "-n", "Updater", "-in", exe, "-out", out)
    os.remove(chain)


def program_files(certs, name, linux_content, signer="publisher", broken=False, windows=False, pki=None):
    """(name, bytes, unix mode) of a program or library of the package and,
    on Linux, its signature; signer "none" leaves it unsigned. The Windows
    build's programs are all the test updater."""
    work = tempfile.mkdtemp(prefix="varnel-program-")
    try:
        path = os.path.join(work, "program")
        if windows:
            exe = windows_updater(pki)
            if signer == "none":
                shutil.copy(exe, path)
            else:
                sign_authenticode(exe, path, certs, signer)
        else:
            with open(path, "wb") as f:
                f.write(linux_content)
            if signer != "none":
                sign_cms(path, certs, signer)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        if broken:
            # One byte of the program changed after signing.
            at = len(data) // 2 if windows else len(data) - 2
            data[at] ^= 0x01
        files = [(name, bytes(data), 0o755)]
        if os.path.exists(path + ".p7s"):
            with open(path + ".p7s", "rb") as f:
                files.append((name + ".p7s", f.read(), 0o644))
        return files
    finally:
        shutil.rmtree(work, ignore_errors=True)


def updater_files(certs, signer="publisher", broken=False, windows=False, pki=None):
    """(name, bytes, unix mode) of the updater and, on Linux, its signature."""
    return program_files(certs, "Updater.exe", LINUX_UPDATER, signer, broken, windows, pki)


def public_key_sha256(pem):
    """SHA-256 of a certificate's DER SubjectPublicKeyInfo, in hexadecimal."""
    import hashlib
    key = subprocess.run(["openssl", "x509", "-in", pem, "-pubkey", "-noout"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=key, check=True,
                         capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()


def write_zip(out, entries):
    """entries: (name, bytes, unix mode[, compress type]) in order; names are
    stored as given."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode, *kind in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 3, 7, 14, 5, 8))
            info.create_system = 3
            info.external_attr = (mode & 0xFFFF) << 16
            info.compress_type = kind[0] if kind else zipfile.ZIP_DEFLATED
            z.writestr(info, data)


def make_package(out, pki, apply="x64", signer="publisher", broken=False, windows=False, pad=0,
                 updater=True, extra=(), code=()):
    """code: (name, signer) of further programs and libraries."""
    certs = make_pki(pki)
    entries = [("ApplyVersion.txt", apply.encode(), 0o644)]
    if updater:
        entries += updater_files(certs, signer, broken, windows, pki)
    for name, code_signer in code:
        entries += program_files(certs, name, b"library " + name.encode() + b"\n", code_signer, windows=windows,
                                 pki=pki)
    if pad:
        # Incompressible filler, so that the archive is as large as asked.
        entries.append(("payload.bin", os.urandom(pad), 0o644))
    entries += list(extra)
    write_zip(out, entries)
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--pki", default=os.path.join(tempfile.gettempdir(), "varnel-update-pki"))
    p.add_argument("--apply", default="x64")
    p.add_argument("--signer", default="publisher", choices=["publisher", "other", "rogue", "nocn", "none"])
    p.add_argument("--broken", action="store_true")
    p.add_argument("--windows", action="store_true")
    p.add_argument("--pad", type=int, default=0)
    args = p.parse_args()
    make_package(args.out, args.pki, args.apply, args.signer, args.broken, args.windows, args.pad)
    print(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
