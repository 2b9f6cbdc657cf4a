// Local times through the prelude's Intl on the host's "tz": appended to the tests' bundle and
// run both in node:vm (test/claim-rules.test.ts) and in the desktop's engine
// (tests/kit/kit_cases_test.cpp), whose host reads the zones from its own time-zone database.
"use strict";

kit.timeCases = async function timeCases() {
  const { dueDateToDueAt, localDateOf, localTimeToUtc, validTimeZone } = kit.claimRules;
  const results = [];
  const check = (name, got, want) => results.push({ name, got, want });
  check("default zone", dueDateToDueAt("2025-03-01"), "2025-03-01T15:59:59.000Z");
  check("no date", dueDateToDueAt("2025-02-30", "Europe/Berlin"), null);
  check("unknown zone", [validTimeZone("Mars/Base"), dueDateToDueAt("2025-03-01", "Mars/Base")],
    ["Asia/Shanghai", "2025-03-01T15:59:59.000Z"]);
  check("Berlin spring day", dueDateToDueAt("2025-03-30", "Europe/Berlin"), "2025-03-30T21:59:59.000Z");
  check("Berlin autumn day", dueDateToDueAt("2025-10-26", "Europe/Berlin"), "2025-10-26T22:59:59.000Z");
  check("Berlin's missing hour", localTimeToUtc("2025-03-30", { hour: 2, minute: 30 }, "Europe/Berlin"), "2025-03-30T01:30:00.000Z");
  check("Berlin's repeated hour", localTimeToUtc("2025-10-26", { hour: 2, minute: 30 }, "Europe/Berlin"), "2025-10-26T01:30:00.000Z");
  check("local dates", [
    localDateOf("2025-03-30T22:00:00.000Z", "Europe/Berlin"),
    localDateOf(Date.parse("2025-10-26T22:59:59.000Z"), "Europe/Berlin"),
    localDateOf("2025-02-28T16:00:00.000Z", "Asia/Shanghai"),
    localDateOf("never", "Asia/Shanghai"),
  ], ["2025-03-31", "2025-10-26", "2025-03-01", null]);
  return results;
};
