# Read by cpack before it packs: every entry of the archive gets the time of
# the sources rather than that of the build, so that two builds of one commit,
# anywhere and at any time, give the same bytes. That time is the last
# commit's, or without git the day of the newest entry of CHANGELOG.md. A
# SOURCE_DATE_EPOCH set by the caller stands.

# A zip's entries hold their time as the local time of the packing; UTC
# keeps the time zone out of the bytes.
set(ENV{TZ} UTC)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()

file(REAL_PATH ${CPACK_VELMIX_SOURCE_DIR} source)
set(epoch "")
find_program(VELMIX_GIT git)
if(VELMIX_GIT)
  # Only the project's own repository: a tree unpacked inside another one
  # would take that one's last commit.
  execute_process(COMMAND ${VELMIX_GIT} -C ${source} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(top AND top STREQUAL source)
    execute_process(COMMAND ${VELMIX_GIT} -C ${source} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()

if(NOT epoch MATCHES "^[0-9]+$")
  # The newest entry's heading, "## 940516 (2026-12-22)": its day at 00:00 UTC.
  file(STRINGS ${source}/CHANGELOG.md heading REGEX "^## " LIMIT_COUNT 1)
  if(NOT heading MATCHES " \\(([0-9]+)-([0-9][0-9])-([0-9][0-9])\\)$")
    message(FATAL_ERROR "no date in CHANGELOG.md's first entry: ${heading}")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(day ${CMAKE_MATCH_3})
  # Leading zeros would make math() read octal.
  foreach(name month day)
    string(REGEX REPLACE "^0+(.)" "\\1" ${name} ${${name}})
  endforeach()
  # Days since 1970-01-01 of a date of the proleptic Gregorian calendar, in
  # years that start in March, so that the leap day comes last.
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400
                  + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR epoch "${days} * 86400")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
