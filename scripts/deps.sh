#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing when all is there.
# Quiet on success so `make test` and `make run` stay readable; apt output only appears when
# something is actually being installed.
set -euo pipefail

# One list: add a package here and every entry point (make, CI) picks it up.
PACKAGES=(
  # build tools
  g++ cmake ninja-build pkg-config make ccache
  lld                                 # links the large sanitizer test binaries in a fraction of ld's time
  clang libclang-rt-14-dev            # clang++ with libFuzzer and the sanitizer runtimes
  libgtest-dev libgmock-dev googletest
  clang-format
  # libraries
  libsqlite3-dev
  libcurl4-openssl-dev
  libssl-dev
  libgmime-3.0-dev
  libicu-dev
  libbrotli-dev
  libboost-dev
  libwebkit2gtk-4.1-dev
  libayatana-appindicator3-dev
  libsecret-1-dev
  libglib2.0-dev
  libfmt-dev
  tzdata                              # the zone database the user's local days and clock follow
  # test peers
  gnome-keyring dbus-daemon           # a private Secret Service for the credential store tests
  dovecot-imapd openssl               # a private IMAP server over TLS with a test CA
  python3-aiosmtpd                    # SMTP servers in the three security modes
  chromium fonts-noto-cjk fonts-noto-color-emoji   # the front end's browser tests and screenshots
  xvfb xauth                          # the desktop back end's smoke test in a virtual display
  webkit2gtk-driver openbox xdotool   # the desktop flows: WebDriver, a window manager, typed keys
  libx11-dev                          # ...and their look at the X server's windows
  at-spi2-core libatspi2.0-dev dbus-bin  # ...and at the menus they open, as a screen reader reads them
  locales                             # ...a Chinese locale (the toolkit's XIM input module with it)
  ibus ibus-gtk3 ibus-libpinyin       # ...and a real input method typing Chinese by pinyin
  # benchmarks
  isync strace                        # bench/sync: mbsync as the baseline, fdatasync counted
)

is_installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == "installed" ]]
}

missing=()
for pkg in "${PACKAGES[@]}"; do
  is_installed "$pkg" || missing+=("$pkg")
done

# The machine may carry a Node.js that did not come from Debian; only fall back to Debian's
# when there is none at all.
if ! command -v node >/dev/null 2>&1; then
  for pkg in nodejs npm; do
    is_installed "$pkg" || missing+=("$pkg")
  done
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
else
  sudo=(sudo)
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
