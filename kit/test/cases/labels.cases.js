// The label rules' cases, appended to the tests' bundle and run both in node:vm
// (test/labels.test.ts) and in the desktop's engine (tests/kit/kit_cases_test.cpp), so the
// Chinese collation of equal sort orders is the engine's own, not only Node's.
"use strict";

kit.labelCases = async function labelCases() {
  const { canonicalLabelKeys, emailVisibleTo, indexLabels, isLabelVisibleTo, labelRowToDef } = kit.labels;
  const { sortLabelCatalog, viewerFeedFilters } = kit.labelCatalog;
  const results = [];
  const check = (name, got, want) => results.push({ name, got, want });

  check("canonical keys", canonicalLabelKeys([" bills", "bills", "", 7, "trips ", null]), ["bills", "trips"]);
  check("canonical keys of no list", canonicalLabelKeys("bills"), []);

  const open = labelRowToDef({ key: "k", name: "n", visibility: "members", visible_profile_ids: [], color: "pink" });
  check("members with nobody listed is everyone's; an unknown colour is slate",
    [open.visibility, open.color, open.allowOverlap, open.description, open.enabled], ["everyone", "slate", true, "", false]);
  const closed = labelRowToDef({
    key: "hr", name: "人事", visibility: "members", visible_profile_ids: ["p1", "", "p1", 3, "p2"],
    color: "rose", allow_overlap: false, sort_order: 4, enabled: true,
  }, "parent");
  check("members-only row", [closed.visibility, closed.visibleProfileIds, closed.color, closed.allowOverlap, closed.sortOrder, closed.parentKey],
    ["members", ["p1", "p2"], "rose", false, 4, "parent"]);
  check("visible to", [isLabelVisibleTo(closed, "p2"), isLabelVisibleTo(closed, "p3"), isLabelVisibleTo(open, "p3")], [true, false, true]);

  const index = indexLabels([open, closed]);
  check("a mail with an unknown label stays visible", emailVisibleTo(["unknown"], index, "p3"), true);
  check("a mail with a restricted label", [emailVisibleTo([" hr", "k"], index, "p3"), emailVisibleTo(["hr"], index, "p1")], [false, true]);

  check("no members-only label, no filters", viewerFeedFilters([open], "p1"), null);
  check("feed filters drop the pattern's characters", viewerFeedFilters([open, closed], "p%1_x\\,y"),
    [{ "label_viewers_text.is": "null" }, { "label_viewers_text.like": "%,p1xy,%" }]);

  const names = (catalog) => catalog.map((l) => l.name);
  const row = (name, sort_order) => labelRowToDef({ key: name, name, sort_order });
  check("equal orders sort by name in Chinese collation",
    names(sortLabelCatalog([row("张三", 1), row("李四", 1), row("阿明", 1), row("末位", 2), row("首位", 0)])),
    ["首位", "阿明", "李四", "张三", "末位"]);
  return results;
};
