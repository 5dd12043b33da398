#!/usr/bin/env bash
# Attachments checks that need more than a unit test: the real program's
# PDF-text and document-text modes (process entry included), an installed
# tree reading one document of each format, and the PDF-text fuzz target run
# for a bounded while when clang's libFuzzer is available.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work" 2>/dev/null || true' EXIT

# A small PDF whose cross-reference table is missing: the PDF library must
# rebuild it, and must not say so on standard error.
seed="$work/seed/one-page.pdf"
mkdir -p "$work/seed"
printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >> endobj\n4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n5 0 obj << /Length 44 >> stream\nBT /F1 12 Tf 72 720 Td (Smoke test) Tj ET\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n' >"$seed"

program="$build/src/app/tovarin"
[ -x "$program" ] || cmake --build "$build" --target tovarin >/dev/null
fail=0
check() { # name, expected exit, expected stdout, command...
  local name="$1" want_rc="$2" want_out="$3"
  shift 3
  local out rc=0
  out="$("$@" 2>"$work/err")" || rc=$?
  if [ "$rc" != "$want_rc" ] || [ "$out" != "$want_out" ] || [ -s "$work/err" ]; then
    echo "FAIL $name: exit $rc (want $want_rc), stdout '$out' (want '$want_out'), stderr '$(cat "$work/err")'"
    fail=1
  else
    echo "ok   $name"
  fi
}
check "pdf text" 0 "Smoke test" "$program" --tovarin-pdf-text <"$seed"
check "further arguments ignored" 0 "Smoke test" "$program" --tovarin-pdf-text --ignored <"$seed"
check "not a pdf" 4 "" "$program" --tovarin-pdf-text </etc/hostname
head -c 20000001 /dev/zero >"$work/big"
check "input too large" 6 "" "$program" --tovarin-pdf-text <"$work/big"
# The light child the attachment reader prefers speaks the same contract.
helper="$build/src/app/tovarin-pdf-text"
check "helper pdf text" 0 "Smoke test" "$helper" --tovarin-pdf-text <"$seed"
check "helper not a pdf" 4 "" "$helper" --tovarin-pdf-text </etc/hostname
check "helper without the marker" 2 "" sh -c "'$helper' 2>/dev/null"

# Each child links only what it runs: the PDF-text child none of the zip
# library and what that loads, the document-text child no PDF library.
pdf_libs="$(ldd "$helper")" doc_libs="$(readelf -d "$build/src/app/tovarin-doc-text")"
if grep -E 'libzip|libcrypto|libbz2' <<<"$pdf_libs"; then
  echo "FAIL the PDF-text child loads libraries it never uses"; fail=1
else
  echo "ok   PDF-text child loads no zip library"
fi
if grep -q poppler <<<"$doc_libs"; then
  echo "FAIL the document-text child links the PDF library"; fail=1
else
  echo "ok   document-text child links no PDF library"
fi

# The document-text child and the program's own mode of the same name.
rtf='{\rtf1\ansi Smoke {\field{\*\fldinst HYPERLINK "x"}{\fldrslt test}}\par}'
doc_helper="$build/src/app/tovarin-doc-text"
check "doc text" 0 "Smoke test" sh -c "printf '%s' '$rtf' | '$doc_helper' --tovarin-doc-text rtf"
check "program's doc text" 0 "Smoke test" sh -c "printf '%s' '$rtf' | '$program' --tovarin-doc-text rtf"
check "doc text of a damaged package" 4 "" sh -c "printf 'PK\003\004\024\000\000\000' | '$doc_helper' --tovarin-doc-text docx"
check "doc text of plain text under a .docx name" 0 "Plain notes" sh -c "printf 'Plain notes' | '$doc_helper' --tovarin-doc-text docx"
check "doc text of an unknown format" 2 "" "$doc_helper" --tovarin-doc-text pdf </etc/hostname
check "doc text input too large" 6 "" "$doc_helper" --tovarin-doc-text odt <"$work/big"
check "doc text without the marker" 2 "" sh -c "'$doc_helper' 2>/dev/null"

# An installed tree: the document-text child is installed beside the program,
# where the reader looks for it, and reads one document of each format.
dest="$work/dest"
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
installed="$dest/usr/bin"
for exe in tovarin tovarin-pdf-text tovarin-doc-text; do
  [ -x "$installed/$exe" ] && echo "ok   $exe installed" || { echo "FAIL $exe is not installed in $installed"; fail=1; }
done
mkdir -p "$work/documents"
"$build/tests/attach/tovarin-write-documents" "$work/documents"
for format in doc docx odt rtf; do
  check "installed doc text of $format" 0 "Installed $format" \
    "$installed/tovarin-doc-text" --tovarin-doc-text "$format" <"$work/documents/sample.$format"
done
# Under another format's name, as people rename files: read by the content.
check "installed doc text of a .docx named .doc" 0 "Installed docx" \
  "$installed/tovarin-doc-text" --tovarin-doc-text doc <"$work/documents/sample.docx"
check "installed doc text of an .odt named .docx" 0 "Installed odt" \
  "$installed/tovarin-doc-text" --tovarin-doc-text docx <"$work/documents/sample.odt"

# The target list is read whole first: grep -q stopping early would make the
# listing fail with a broken pipe, which pipefail counts against the test.
targets="$(cmake --build "$build" --target help 2>/dev/null || true)"
if grep -q '^pdf_text_fuzz' <<<"$targets"; then
  cmake --build "$build" --target pdf_text_fuzz >/dev/null
  mkdir -p "$work/corpus"
  # Bounded: 20 s of fuzzing, 10 s per input at most.
  if "$build/fuzz/pdf_text_fuzz" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/" "$work/corpus" "$work/seed" >"$work/fuzz.log" 2>&1; then
    echo "ok   fuzz ($(grep -o 'Done [0-9]* runs' "$work/fuzz.log" || echo 'runs unknown'))"
  else
    tail -40 "$work/fuzz.log"
    echo "FAIL fuzz"
    fail=1
  fi
  # The document extractors: the first byte of an input picks the format.
  cmake --build "$build" --target document_text_fuzz >/dev/null
  mkdir -p "$work/doc-seed" "$work/doc-corpus"
  printf '\001%s' "$rtf" >"$work/doc-seed/field.rtf"
  if "$build/fuzz/document_text_fuzz" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/" "$work/doc-corpus" "$work/doc-seed" >"$work/doc-fuzz.log" 2>&1; then
    echo "ok   document fuzz ($(grep -o 'Done [0-9]* runs' "$work/doc-fuzz.log" || echo 'runs unknown'))"
  else
    tail -40 "$work/doc-fuzz.log"
    echo "FAIL document fuzz"
    fail=1
  fi
else
  echo "skip fuzz: clang with libFuzzer not found"
fi
exit "$fail"
