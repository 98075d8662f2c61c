"""What the Python TLS tests share: a test authority and a server certificate for 127.0.0.1 and
localhost made by openssl in a folder, a free loopback port, and nginx started on a configuration."""
import os
import random
import shutil
import socket
import subprocess
import time


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)


def make_certificates(folder):
    """folder/ca.pem, the test authority, and folder/server.pem and server.key, which it signed."""
    openssl(folder, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=test authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl(folder, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "server.ext", "-out", "server.pem")
    os.chmod(os.path.join(folder, "server.key"), 0o644)  # nginx's workers may run as another user


def free_port():
    """A loopback port that nothing listens on now, below the range the system takes the local ports of
    outgoing connections from: the tests running beside this one connect all the time, and one of their
    connections could otherwise take the port before the server that is given it binds it."""
    try:
        lowest_outgoing = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
    except (OSError, ValueError, IndexError):
        lowest_outgoing = 32768
    for _ in range(200):
        port = random.randrange(10000, max(lowest_outgoing, 10001))
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


def have_nginx_and_openssl():
    return bool(shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")) and bool(shutil.which("openssl"))


def start_nginx(folder, http_block):
    """nginx with its pid, log and temporary files in folder and http_block inside its http { }; its pid."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    os.chmod(folder, 0o755)
    with open(os.path.join(folder, "nginx.conf"), "w") as conf:
        conf.write(f"""worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 256; }}
http {{
  client_body_temp_path {folder}/tmp;
  proxy_temp_path {folder}/tmp;
  {http_block}
}}
""")
    subprocess.run([nginx, "-p", folder, "-c", os.path.join(folder, "nginx.conf"), "-e",
                    os.path.join(folder, "error.log")], check=True)
    for _ in range(100):
        try:  # the file may be there before its number is
            return int(open(os.path.join(folder, "nginx.pid")).read())
        except (OSError, ValueError):
            time.sleep(0.05)
    raise RuntimeError("nginx did not start: " + open(os.path.join(folder, "error.log")).read())
