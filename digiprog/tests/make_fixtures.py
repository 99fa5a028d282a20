#!/usr/bin/env python3
"""Writes the HEX fixtures of the digiprog tests from our own bytes.

usage: make_fixtures.py OBJCOPY OUTDIR

user.hex    the whole user area (0x3000-0x3EFFF) written by objcopy from a
            binary placed at 0x3000: segment address records and a start
            segment record; some 256-byte blocks are all 0xFF; the firmware
            version word 0x0456 sits at 0x3EFFE.
linear.hex  objcopy output with a section far above the image, so it carries
            extended linear address and start linear address records.
own.hex     our own writer, extended linear address records only, data
            across two 64 KiB boundaries.
*.bin       what objcopy -I ihex -O binary (gap fill 0xFF) reads from each.
"""
import os
import subprocess
import sys


def lcg_bytes(n, seed):
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return out


def crlf(path):
    with open(path, 'rb') as f:
        data = f.read()
    data = data.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
    with open(path, 'wb') as f:
        f.write(data)


def record(rtype, address, payload):
    body = bytes([len(payload), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(payload)
    return ':' + body.hex().upper() + '%02X' % ((-sum(body)) & 0xFF) + '\r\n'


def main():
    objcopy, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    # Whole user area, one block in three left erased.
    user = lcg_bytes(0x3C000, 7)
    for block in range(0, len(user), 256):
        if (block // 256) % 3 == 1:
            user[block:block + 256] = b'\xff' * 256
    user[-2:] = bytes([0x56, 0x04])
    with open(p('user.raw'), 'wb') as f:
        f.write(user)
    subprocess.check_call([objcopy, '-I', 'binary', '-O', 'ihex', '--change-addresses', '0x3000',
                           '--set-start', '0x3000', p('user.raw'), p('user.hex')])
    crlf(p('user.hex'))

    small = lcg_bytes(0x1000, 11)
    with open(p('small.raw'), 'wb') as f:
        f.write(small)
    with open(p('high.raw'), 'wb') as f:
        f.write(bytes(range(1, 17)))
    subprocess.check_call([objcopy, '-I', 'binary', '-O', 'ihex', '--change-addresses', '0x3000',
                           p('small.raw'), p('small.hex')])
    subprocess.check_call([objcopy, '-I', 'ihex', '-O', 'ihex', '--add-section', '.hi=' + p('high.raw'),
                           '--set-section-flags', '.hi=alloc,load,contents',
                           '--change-section-address', '.hi=0x100000', '--set-start', '0x100004',
                           p('small.hex'), p('linear.hex')])
    crlf(p('linear.hex'))

    own = lcg_bytes(0x12000, 23)
    base = 0xF000
    lines = []
    upper = -1
    for at in range(0, len(own), 32):
        addr = base + at
        if addr >> 16 != upper:
            upper = addr >> 16
            lines.append(record(4, 0, [upper >> 8, upper & 0xFF]))
        lines.append(record(0, addr & 0xFFFF, own[at:at + 32]))
    lines.append(record(1, 0, []))
    with open(p('own.hex'), 'w', newline='') as f:
        f.write(''.join(lines))

    for name in ('user', 'linear', 'own'):
        subprocess.check_call([objcopy, '-I', 'ihex', '-O', 'binary', '--gap-fill', '0xff',
                               p(name + '.hex'), p(name + '.bin')])


if __name__ == '__main__':
    main()
