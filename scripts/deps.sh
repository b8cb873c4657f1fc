#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build ccache pkg-config git clang-format python3 lld
    # the second compiler: scripts/test.sh checks that the codec builds with
    # clang, and scripts/fuzz.sh builds the fuzz targets with it and libFuzzer
    clang libclang-rt-14-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # platform layer
    libwinpr2-dev
    # JSON documents
    nlohmann-json3-dev
    # pixel primitives: generated pipelines and scaling
    libhalide14-0-dev libyuv-dev
    # embedded resource bundles and the trust anchors they carry
    liblz4-dev ca-certificates
    # network: system proxy settings; test peers (prlimit of util-linux holds
    # the sharer to few descriptors in the churn test)
    libproxy-dev python3-dnspython iproute2 util-linux
    # screen codec and session recordings; their independent checkers
    libturbojpeg0-dev libvpx-dev libavformat-dev libavcodec-dev libavutil-dev
    ffmpeg libjpeg-turbo-progs python3-pil
    # TLS, certificates and cryptographic primitives; openssl as the test peer
    libmbedtls-dev openssl
    # test peers: WebSocket and SRP
    python3-websockets python3-srp
    # MessagePack of the RPC layer, and python3-msgpack as its test peer
    libmsgpack-dev python3-msgpack
    # local message sockets, and nngcat as their test peer
    libnng-dev nng-utils
    # delegated system credentials: PAM, XChaCha20; pam_wrapper for tests
    libpam0g-dev libsodium-dev libpam-wrapper
    # HTTP client; the test HTTPS server's certificates
    libcurl4-openssl-dev python3-cryptography
    # JSON web tokens: PyJWT as the test peer of ours and of the session-token check, and the identity provider's signer
    python3-jwt
    # the X11 sharer back end and the changed-region bookkeeping of its capture;
    # Xvfb, python3-xlib, xrandr and ImageMagick's import for its tests
    libx11-dev libxcb1-dev libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libxtst-dev freerdp2-dev
    xvfb python3-xlib x11-utils x11-xserver-utils imagemagick
    # xdotool: the viewer's mouse driven through XTest in the two-display end-to-end test
    xdotool
    # xclip: the other X client of the clipboard tests
    xclip
    # openbox: a window manager that activates windows restored from
    # minimised, started by the sharer window's two-display test
    openbox
    # tesseract: reads the text a window shows in the main-window two-display test
    tesseract-ocr
    # file permission tests: a POSIX ACL entry for a second user
    acl
    # the front end: Qt 6 Widgets (with D-Bus) and its SVG images; archives
    # (LZMA for a 7z directory's bounds check); branding images decoded with
    # libpng and libjpeg in the archive's reading process; zip, 7z and socat
    # as test peers
    qt6-base-dev qt6-svg-dev libarchive-dev liblzma-dev libpng-dev libjpeg62-turbo-dev
    zip p7zip-full socat
    libqt6opengl6-dev
    # desktop notifications: a private session bus and a python3 notification daemon
    dbus python3-dbus python3-gi
    # the automation HTTP service and its path patterns; curl as its test client
    libcpp-httplib-dev libre2-dev curl
    # desktop entries: the "quor" link handler and the autostart file, checked
    # with desktop-file-validate, opened with xdg-mime and xdg-open
    desktop-file-utils xdg-utils
    # the vault's master password in the Secret Service; a keyring daemon and secret-tool for its tests
    libsecret-1-dev gnome-keyring libsecret-tools
    # the stacks of a test that hangs, printed before its time-out ends it
    gdb procps
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "deps.sh: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "deps.sh: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
