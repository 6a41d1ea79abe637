#!/usr/bin/env python3
"""Holds COUNT connections to 127.0.0.1:PORT, each with a half-sent request head, adding
a byte now and then and reconnecting when the server drops one. Runs until killed.
The clients are spread over loopback addresses from 127.0.0.2, at most PER_HOST each, as
slow phones are separate devices (the service caps connections per address).

    bench/slow_clients.py PORT COUNT
"""
import asyncio
import resource
import sys

PER_HOST = 100


async def hold(port, source, stop):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
            writer.write(b"GET /info?k=slow HTTP/1.1\r\nHost: x\r\n")
            await writer.drain()
            while not stop.is_set():
                await asyncio.sleep(5)
                writer.write(b"X")
                await writer.drain()
        except (ConnectionError, OSError):
            await asyncio.sleep(0.2)


async def main(port, count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    stop = asyncio.Event()
    tasks = [asyncio.create_task(hold(port, f"127.0.0.{2 + i // PER_HOST}", stop)) for i in range(count)]
    await asyncio.sleep(1)
    print(f"holding {count} slow connections", flush=True)
    await asyncio.gather(*tasks)


asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
