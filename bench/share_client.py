"""A real share client for the output side: sshfs to an sshd of the benchmark's
own on the loopback, through ../shared/tools/delay_proxy.py."""

import atexit
import os
import shutil
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ShareClient:
    """A real share client for OUT: sshfs (an SFTP client through FUSE, one SSH connection) to an
    sshd of the benchmark's own on the loopback, through ../shared/tools/delay_proxy.py, which
    holds every packet `rtt`/2 ms each way (none at 0). `mounted(backing, mount)` mounts afresh for
    one run and leaves in `requests` the SFTP requests sshfs's own log counted, by kind."""

    def __init__(self, scratch, tools, rtt):
        here = os.path.join(scratch, "sshd")
        os.makedirs(here, exist_ok=True)
        self.key = os.path.join(here, "id")
        for key in ("host", "id"):
            if not os.path.exists(os.path.join(here, key)):
                subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                                os.path.join(here, key)], check=True)
        shutil.copy(self.key + ".pub", os.path.join(here, "authorized_keys"))
        sshd_port = free_port()
        config = os.path.join(here, "sshd_config")
        with open(config, "w") as f:
            f.write(f"Port {sshd_port}\nListenAddress 127.0.0.1\nHostKey {here}/host\n"
                    f"PidFile {here}/sshd.pid\nAuthorizedKeysFile {here}/authorized_keys\n"
                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                    "StrictModes no\nUsePAM no\nSubsystem sftp internal-sftp\n")
        os.makedirs("/run/sshd", exist_ok=True)
        self.children = [subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", config, "-E",
                                           os.path.join(here, "sshd.log")])]
        self.port = sshd_port
        if rtt > 0:
            self.port = free_port()
            self.children.append(subprocess.Popen(
                [sys.executable, os.path.join(tools, "delay_proxy.py"), str(self.port),
                 str(sshd_port), str(rtt / 2)]))
        time.sleep(0.5)
        self.log = os.path.join(here, "sshfs.log")
        atexit.register(self.close)

    def close(self):
        for child in self.children:
            if child.poll() is None:
                child.terminate()
                child.wait()

    def mounted(self, backing, mount):
        client = self

        class Mounted:
            def __enter__(self):
                os.makedirs(mount, exist_ok=True)
                with open(client.log, "w") as log:
                    self.sshfs = subprocess.Popen(
                        ["sshfs", "-f", "-o", "sshfs_debug", "-o",
                         f"IdentityFile={client.key},StrictHostKeyChecking=no,"
                         f"UserKnownHostsFile=/dev/null,port={client.port}",
                         f"root@127.0.0.1:{backing}", mount], stdout=log, stderr=log)
                deadline = time.monotonic() + 30
                while not os.path.ismount(mount):
                    if self.sshfs.poll() is not None or time.monotonic() > deadline:
                        sys.exit(f"could not mount sshfs at {mount}")
                    time.sleep(0.02)
                return self

            def __exit__(self, *_):
                subprocess.run(["fusermount3", "-u", mount], check=True)
                self.sshfs.wait()
                client.requests = {}
                with open(client.log) as log:
                    for line in log:
                        if line.startswith("[") and "]" in line and not line.startswith("[ "):
                            kind = line.split("]", 1)[1].split()[0]
                            client.requests[kind] = client.requests.get(kind, 0) + 1

        return Mounted()
