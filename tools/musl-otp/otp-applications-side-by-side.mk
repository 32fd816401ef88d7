# Included by lib/Makefile ahead of make/otp_subdir.mk (the musl build puts it there): the pass
# that builds all applications (BUILD_ALL, after the bootstraps) builds them side by side in
# make's one pool of jobs instead of one after another. The bootstraps before it have built what
# one application compiles another with (parsetools, asn1, snmp's MIB compiler, public_key's
# generated headers).
ifdef BUILD_ALL
ifndef BUILD_STATIC_LIBS
TYPES := $(filter-out opt,$(TYPES))

.PHONY: opt
opt: $(SUB_DIRECTORIES:%=application-opt-%)

application-opt-%:
	@if test -f $*/SKIP; then \
	    echo "=== Skipping subdir $*, reason:"; cat $*/SKIP; echo "==="; \
	elif test ! -d $*; then \
	    echo "=== Skipping subdir $*, it is missing"; \
	else \
	    cd $* && $(MAKE) opt; \
	fi
endif
endif
