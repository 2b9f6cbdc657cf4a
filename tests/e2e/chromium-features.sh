#!/bin/sh
# Chromium as the browser flows start it: every --disable-features given is joined into one, as
# Chromium heeds only the last of them and Playwright gives its own list before the flows' one.
disabled=""
for arg do
  shift
  case "$arg" in
    --disable-features=*) disabled="${disabled:+$disabled,}${arg#--disable-features=}" ;;
    *) set -- "$@" "$arg" ;;
  esac
done
exec /usr/bin/chromium ${disabled:+"--disable-features=$disabled"} "$@"
