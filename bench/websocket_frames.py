"""What the benches that speak to the phone's media socket share: a client's frames and exact reads."""


def frame(opcode, payload):
    """One masked client frame (the mask is all zeroes, which leaves the payload as it is)."""
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    elif len(payload) < 1 << 16:
        head += bytes([0x80 | 126]) + len(payload).to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + len(payload).to_bytes(8, "big")
    return head + b"\0\0\0\0" + payload


def read_exact(tls, n):
    data = b""
    while len(data) < n:
        more = tls.recv(n - len(data))
        if not more:
            raise ConnectionError("closed")
        data += more
    return data
