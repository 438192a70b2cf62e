# Read by cpack before it packs: every entry of the archive gets the time of
# the sources rather than that of the build, so that two builds of one commit,
# anywhere and at any time, give the same bytes. That time is the last
# commit's, or without git the date of the newest entry of debian/changelog
# (which dpkg-buildpackage takes for the Debian package). A SOURCE_DATE_EPOCH
# set by the caller stands.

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
  # The trailer line: " -- NAME <ADDRESS>  Tue, 22 Dec 2026 06:00:00 +0000".
  file(STRINGS ${source}/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES
     ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "no date in debian/changelog's first entry: ${trailer}")
  endif()
  set(group 0)
  foreach(name day month_name year hour minute second sign zone_hours zone_minutes)
    math(EXPR group "${group} + 1")
    set(${name} ${CMAKE_MATCH_${group}})
  endforeach()
  # Leading zeros would make math() read octal.
  foreach(name day year hour minute second zone_hours zone_minutes)
    string(REGEX REPLACE "^0+(.)" "\\1" ${name} ${${name}})
  endforeach()
  list(FIND months ${month_name} month)
  math(EXPR month "${month} + 1")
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
  math(EXPR epoch "${days} * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second}
                   - (${sign}1) * (${zone_hours} * 3600 + ${zone_minutes} * 60)")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
