"""The real shortlink-service for the Python tests: started on a free loopback port with a database
in a folder of the caller, stopped with SIGTERM."""
import os
import re
import signal
import subprocess
import time


class Service:
    """The real service on a free loopback port with a database in a temporary folder."""

    def __init__(self, program, folder, extra_args=()):
        self.log_path = os.path.join(folder, "service.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1:0", "--db", os.path.join(folder, "links.db"), "--rate-limit", "0",
             *extra_args],
            stderr=self.log)
        deadline = time.time() + 20
        while time.time() < deadline:
            with open(self.log_path) as text:
                found = re.search(r"listening on (http://127\.0\.0\.1:\d+)", text.read())
            if found:
                self.url = found.group(1)
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("shortlink-service did not start: " + open(self.log_path).read())

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=20)
        self.log.close()
