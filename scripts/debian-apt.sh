# Fetching from Debian without touching the machine's apt sources: a private
# apt configuration with a sources list of one line. Sourced by the scripts
# that fetch the emulator (qemu-i386.sh) and the libraries built from Debian's
# source packages (sqlite-source.sh, libsodium-build.sh).

# The mirror of the system's bookworm sources (deb822 or one-line form).
system_mirror() {
    local uri
    uri=$(grep -hs -A3 '^URIs:' /etc/apt/sources.list.d/*.sources | awk '/^URIs:/ {print $2; exit}')
    [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $3 ~ /^bookworm/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
    echo "${uri:-http://deb.debian.org/debian}"
}

# private_apt WORK KIND SUITE (KIND deb or deb-src): writes WORK/apt.conf for that one
# line of the system's mirror and updates its lists; prints the configuration's path.
private_apt() {
    local work=$1 kind=$2 suite=$3
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
    echo "$kind [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(system_mirror) $suite main" \
        >"$work/sources.list"
    cat >"$work/apt.conf" <<CONF
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/none";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
APT::Architectures { "amd64"; };
APT::Sandbox::User "root";
CONF
    APT_CONFIG=$work/apt.conf apt-get update -qq >&2
    echo "$work/apt.conf"
}

# unpack_debian_source WORK PACKAGE: fetches PACKAGE's bookworm source package into
# WORK and unpacks it, with Debian's patches, into WORK/source; prints the
# package's version.
unpack_debian_source() {
    local work=$1 package=$2 config dsc
    config=$(private_apt "$work/apt" deb-src bookworm)
    (cd "$work" && APT_CONFIG=$config apt-get source -qq --download-only "$package" >&2)
    dsc=$(ls "$work/${package}"_*.dsc)
    dpkg-source --no-check -x "$dsc" "$work/source" >&2
    awk '/^Version:/ {print $2; exit}' "$dsc"
}
