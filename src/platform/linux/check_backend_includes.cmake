# Run as a script with FILES set to the files outside backend/: fails when one
# of them includes a PulseAudio, PocketSphinx, sphinxbase or libsamplerate
# header, or a header of backend/.
set(forbidden "^[ \t]*#[ \t]*include[ \t]*[<\"](pulse/|pocketsphinx|sphinxbase/|samplerate\\.h|platform/linux/backend/)")
set(offenders "")
foreach(file IN LISTS FILES)
  file(STRINGS ${file} lines REGEX "${forbidden}")
  foreach(line IN LISTS lines)
    list(APPEND offenders "${file}: ${line}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " report)
  message(FATAL_ERROR "Only backend/ may include the engine libraries or backend headers:\n  ${report}")
endif()
