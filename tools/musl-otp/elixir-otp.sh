# Which OTP releases an Elixir version runs on (Elixir's own table of supported releases). POSIX
# sh: build.sh sources it, and so does an env that keeps the user's own Elixir (--keep-elixir).
#
#   elixir_otp_range 1.18.3    prints "25 27": the oldest and newest OTP it runs on
#   elixir_runs_on 1.18.3 27   exit 0 when it does
#   elixir_otp_advice ELIXIR_VERSION OTP_RELEASE WHAT   the one line that says it does not

elixir_otp_range() {
    case $1 in
        1.10.[0-2]|1.10.[0-2][!0-9]*) echo "21 22" ;;
        1.10|1.10.*) echo "21 23" ;;
        1.11.[0-3]|1.11.[0-3][!0-9]*) echo "21 23" ;;
        1.11|1.11.*) echo "21 24" ;;
        1.12|1.12.*) echo "22 24" ;;
        1.13.[0-3]|1.13.[0-3][!0-9]*) echo "22 24" ;;
        1.13|1.13.*) echo "22 25" ;;
        1.14.[0-4]|1.14.[0-4][!0-9]*) echo "23 25" ;;
        1.14|1.14.*) echo "23 26" ;;
        1.15|1.15.*|1.16|1.16.*) echo "24 26" ;;
        1.17|1.17.*) echo "25 27" ;;
        1.18.[0-3]|1.18.[0-3][!0-9]*) echo "25 27" ;;
        1.18|1.18.*) echo "25 28" ;;
        1.19|1.19.*) echo "26 28" ;;
        1.20|1.20.*) echo "27 29" ;;
        # Newer than this table: the oldest release the newest one here needs, and no limit.
        *) echo "27 999" ;;
    esac
}

elixir_runs_on() {
    set -- "$1" "$2" $(elixir_otp_range "$1")
    [ "$2" -ge "$3" ] && [ "$2" -le "$4" ]
}

# WHAT names the Elixir (Debian's, the one on PATH, the given source).
elixir_otp_advice() {
    set -- "$1" "$2" "$3" $(elixir_otp_range "$1")
    if [ "$5" = 999 ]; then range="OTP $4 or newer"; else range="OTP $4 to $5"; fi
    echo "$3 Elixir $1 does not run on OTP $2 (it runs on $range): choose an Elixir for OTP $2 with" \
        "--elixir VERSION or --elixir-source DIR_OR_TARBALL, or another OTP with --otp VERSION"
}
