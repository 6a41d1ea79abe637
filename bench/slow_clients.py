#!/usr/bin/env python3
"""Holds COUNT connections to 127.0.0.1:PORT, each with a half-sent request head, adding
a byte now and then and reconnecting when the server drops one. Runs until killed.

    bench/slow_clients.py PORT COUNT
"""
import asyncio
import resource
import sys


async def hold(port, stop):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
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
    tasks = [asyncio.create_task(hold(port, stop)) for _ in range(count)]
    await asyncio.sleep(1)
    print(f"holding {count} slow connections", flush=True)
    await asyncio.gather(*tasks)


asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
