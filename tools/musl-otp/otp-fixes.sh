# What an OTP source needs before it builds here, applied to the unpacked tree inside the OTP
# stage; each fix that applies says so in one line (on the terminal, not only in the log).

# Where the lines go: build.sh's standard error, kept before run_stage sends it to the log.
otp_note() {
    echo "musl-otp: $*"
    [ -z "${OTP_NOTE_FD:-}" ] || echo "musl-otp: $*" >&"$OTP_NOTE_FD"
}

otp_fix_source() {
    otp_fix_web_files "$1"
    otp_fix_signal_stack "$1"
    otp_fix_sparse_tables "$1"
}

# The scripts the source's common_test installation names but does not have, if any.
otp_web_files_missing() {
    local priv=$1/lib/common_test/priv f missing=()
    [ -f "$priv/Makefile.in" ] || return 1
    for f in $(sed -n 's/^JS *= *//p' "$priv/Makefile.in" | head -n1); do
        [ -e "$priv/$f" ] || missing+=("$f")
    done
    [ ${#missing[@]} -gt 0 ] || return 1
    echo "${missing[*]}"
}

# The patch that sizes the alternate signal stack of this source's JIT from the kernel, if it
# needs one: where the JIT runs Erlang code on the native stack on musl (OTP 26 and later; older
# configure scripts turn that off for musl) and the stack has the C library's fixed SIGSTKSZ,
# either always (OTP 26 to 28) or where the C library has no _SC_MINSIGSTKSZ, as musl 1.2.3 has
# none (OTP 29 and later).
otp_signal_stack_patch() {
    local c=$1/erts/emulator/sys/unix/sys_signal_stack.c
    ! grep -q 'Assume musl, which does not allow safe signals' "$1/erts/configure.ac" 2>/dev/null || return 1
    [ -f "$c" ] && ! grep -q AT_MINSIGSTKSZ "$c" || return 1
    if grep -q 'sysconf(_SC_MINSIGSTKSZ)' "$c"; then
        echo "$MUSL_OTP_DIR/patches/otp-signal-stack-size-sysconf.patch"
    elif grep -q 'ss\.ss_size = SIGSTKSZ;' "$c"; then
        echo "$MUSL_OTP_DIR/patches/otp-signal-stack-size.patch"
    else
        return 1
    fi
}

# Debian's dfsg tarballs leave out the minified scripts that common_test copies next to its HTML
# logs, while its installation still names them. Stand-ins keep common_test working (it stops
# when one cannot be copied); its logs then have no table sorting.
otp_fix_web_files() {
    local priv=$1/lib/common_test/priv f missing
    missing=$(otp_web_files_missing "$1") || return 0
    for f in $missing; do
        printf '/* Stand-in: this OTP source came without %s. */\n' "$f" > "$priv/$f"
    done
    otp_note "this OTP source lacks common_test's $missing (as a Debian dfsg tarball does):" \
        "empty stand-ins are installed, so common_test's HTML logs have no table sorting"
}

# With the JIT, signal handlers run on an alternate stack whose size a source may take from the
# C library's constant SIGSTKSZ: musl's 8192 can be smaller than the kernel requires on
# processors with a large register state (AVX-512, AMX), and the runtime aborts at start
# ("Failed to set alternate signal stack"). The patch sizes it from the kernel's AT_MINSIGSTKSZ.
otp_fix_signal_stack() {
    local fix
    fix=$(otp_signal_stack_patch "$1") || return 0
    patch -d "$1" -p1 --forward --quiet < "$fix"
    otp_note "the alternate signal stack of this OTP source has the C library's fixed size: patched to" \
        "take the kernel's minimum for this processor (AT_MINSIGSTKSZ)"
}

# A scheduler's timer wheel (256 KiB) and the process and port tables (2.5 MiB at the default
# limits) are written in full at start, an empty slot at a time, although a program uses a few
# of their entries: about 6.5 MiB of resident memory and 1,900 page faults on 15 cores before any
# code runs. Taken from fresh anonymous memory (sparse-tables.c), which reads as zero, they take
# the pages their entries use. A source whose code differs is left as it is.
otp_fix_sparse_tables() {
    local beam=$1/erts/emulator/beam
    ZEROED=$(cat "$MUSL_OTP_DIR/sparse-tables.c") perl -0777 -i -pe '
        my $t = $_;
        my @edits = ($ARGV =~ /time\.c$/) ? (
            [qr{\n(ErtsTimerWheel \*\nerts_create_timer_wheel\(ErtsSchedulerData \*esdp\)\n\{\n    ErtsMonotonicTime mtime;\n)    int i;\n},
             "\n$ENV{ZEROED}\n%1"],
            [qr{tiw = erts_alloc_permanent_cache_aligned\(ERTS_ALC_T_TIMER_WHEEL,\s*sizeof\(ErtsTimerWheel\)\);\n    tiw->w = &tiw->slots\[1\];\n    for\(i = ERTS_TW_SLOT_AT_ONCE; i < ERTS_TW_LATER_WHEEL_END_SLOT; i\+\+\)\n\ttiw->w\[i\] = NULL;\n\n    for \(i = 0; i < ERTS_TW_SCNT_SIZE; i\+\+\)\n        tiw->scnt\[i\] = 0;\n},
             "tiw = zeroed_permanent_alloc(ERTS_ALC_T_TIMER_WHEEL, sizeof(ErtsTimerWheel));\n    tiw->w = &tiw->slots[1];\n"],
        ) : (
            [qr{\n(void\nerts_ptab_init_table\()}, "\n$ENV{ZEROED}\n%1"],
            [qr{\n    erts_atomic_t \*tab_entry;\n}, "\n"],
            [qr{ptab->r\.o\.tab = erts_alloc_permanent_cache_aligned\(atype, alloc_sz\);\n    tab_end = \(\(char \*\) ptab->r\.o\.tab\) \+ tab_sz;\n    tab_entry = ptab->r\.o\.tab;\n    while \(tab_end > \(\(char \*\) tab_entry\)\) \{\n\terts_atomic_init_nob\(tab_entry, ERTS_AINT_NULL\);\n\ttab_entry\+\+;\n    \}\n},
             "ptab->r.o.tab = zeroed_permanent_alloc(atype, alloc_sz);\n    tab_end = ((char *) ptab->r.o.tab) + tab_sz;\n"],
        );
        my $all = 1;
        for my $e (@edits) {
            my ($re, $with) = @$e;
            if ($t =~ $re) { my $one = $1; (my $w = $with) =~ s/%1/$one/; $t =~ s/$re/$w/; } else { $all = 0; }
        }
        if ($all) { $_ = $t } else { $ENV{MISSED} = 1 }
        END { exit($ENV{MISSED} ? 1 : 0) }' "$beam/time.c" "$beam/erl_ptab.c" || {
        otp_note "this OTP source's timer wheel or process table differs from the releases known here:" \
            "both are written in full at start, as the source has it"
        return 0
    }
    otp_note "the timer wheels and the process and port tables are taken from memory that reads as" \
        "zero, not written in full at start"
}
