# shellcheck shell=bash disable=SC2034
# Sourced by the scripts that build a tree to test it (scripts/test,
# scripts/cross-armhf, scripts/harden and its fuzz tree): debug information of
# line tables only (-g1, clang's -gline-tables-only). A sanitizer's or a
# fuzzer's report and a debugger's backtrace still name each frame's file and
# line, inlined frames too; what goes (types, locals) was a fifth to a third
# of every compilation's time. The compilers generate the same code with
# either, and the packages are stripped.
line_tables=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
