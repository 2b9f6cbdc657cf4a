// Team assignment of new works, in node:vm over the tests' bundle, against the stand-in: which
// rule gives the owner, the level and enforcement, and the notices to the owner and the rule's
// webhook channels.
import { describe, expect, it } from "vitest";
import { workEnforcement, workLevel } from "../src/lib/works/claim";
import { loadKit, ORG, TEAM, useStandin } from "./harness";

const world = useStandin();
const scope = { organizationId: ORG, teamId: TEAM };
const uuid = (tag: string, n: number) => `00000000-0000-4000-8000-${tag}${String(n).padStart(12 - tag.length, "0")}`;
const ALICE = uuid("a", 1);
const BOB = uuid("b", 1);
const CAROL = uuid("d", 1);
const WORK = { id: uuid("f", 1), organization_id: ORG, team_id: TEAM };

const rule = (n: number, extra: Record<string, unknown>) => ({
  id: uuid("e", n),
  organization_id: ORG,
  team_id: TEAM,
  name: `rule ${n}`,
  app_ids: [],
  label_keys: [],
  created_at: `2025-01-01T00:00:0${n}.000Z`,
  ...extra,
});
const member = (profile_id: string, status = "active") => ({ organization_id: ORG, team_id: TEAM, profile_id, status });
const claim = () => loadKit(world.host).kit.claim;

describe("choosing the owner", () => {
  it("labels count only for mail that asks for something; apps always", async () => {
    await world.standin.reset({
      team_work_assign_rules: [
        rule(1, { priority: 1, label_keys: ["invoices"], assignee_profile_id: ALICE }),
        rule(2, { priority: 2, app_ids: ["bills"], assignee_profile_id: BOB }),
      ],
      team_members: [member(ALICE), member(BOB)],
    });
    const pick = (mail: Record<string, unknown>, app: string | null) => claim().pickTeamAssignment(mail, scope, app);
    expect(await pick({ action_type: "reply_required", ai_labels: ["invoices"] }, null)).toEqual({
      ownerProfileId: ALICE,
      ruleId: uuid("e", 1),
      ruleName: "rule 1",
    });
    expect(await pick({ action_type: "fyi", ai_labels: ["invoices"] }, null)).toEqual({ ownerProfileId: null, ruleId: null, ruleName: null });
    expect((await pick({ action_type: "fyi", ai_labels: ["invoices"] }, "bills")).ownerProfileId).toBe(BOB);
    const [read] = await world.standin.requests("*/team_work_assign_rules");
    expect(read.query.slice(0, 5)).toEqual([
      ["select", "id,name,priority,app_ids,label_keys,assignee_profile_id,created_at"],
      ["team_id.eq", TEAM],
      ["enabled.is", "true"],
      ["order", "priority.asc"],
      ["limit", "200"],
    ]);
  });

  it("passes over an assignee who left, keeps creation order for equal priorities, and skips disabled rules", async () => {
    await world.standin.reset({
      team_work_assign_rules: [
        rule(3, { priority: 5, app_ids: ["trips"], assignee_profile_id: BOB }),
        rule(1, { priority: 1, app_ids: ["trips"], assignee_profile_id: ALICE }),
        rule(2, { priority: 5, app_ids: ["trips"], assignee_profile_id: CAROL }),
        rule(4, { priority: 0, app_ids: ["trips"], assignee_profile_id: BOB, enabled: false }),
      ],
      team_members: [member(ALICE, "removed"), member(BOB), member(CAROL)],
    });
    // Rule 1 (priority 1) has an assignee who is gone; of the two priority-5 rules, rule 2 was
    // made first (though stored second), so Carol gets the work.
    expect(await claim().pickTeamAssignment({}, scope, "trips")).toEqual({ ownerProfileId: CAROL, ruleId: uuid("e", 2), ruleName: "rule 2" });
  });

  it("gives no owner without rules, or without the rules table", async () => {
    await world.standin.reset();
    expect((await claim().teamWorkExtras({ importance: "medium", ai_enforcement: "ban" }, scope, "bills"))).toEqual({
      ownerProfileId: null,
      level: "P2",
      enforcement: null,
      assignment: { ruleId: null, ruleName: null },
    });
    await world.standin.control("DELETE", "tables/team_work_assign_rules");
    expect((await claim().pickTeamAssignment({}, scope, "bills")).ownerProfileId).toBeNull();
  });

  it.each([
    ["urgent", "P0"],
    ["high", "P1"],
    ["medium", "P2"],
    [undefined, "P2"],
    ["low", "P3"],
  ])("importance %s gives %s", (importance, level) => {
    expect(workLevel(importance)).toBe(level);
  });

  it("keeps only known enforcement kinds", () => {
    expect(["removal", "update_block", "fine", "funds", "throttle", "none", "ban", null].map(workEnforcement)).toEqual([
      "removal",
      "update_block",
      "fine",
      "funds",
      "throttle",
      "none",
      null,
      null,
    ]);
  });
});

describe("notices", () => {
  it("queues the owner's notice once, keyed by rule", async () => {
    await world.standin.reset();
    await claim().queueAssignNotice(WORK, BOB);
    await claim().queueAssignNotice(WORK, BOB);
    await claim().queueAssignNotice(WORK, null);
    const rows = (await world.standin.control("GET", "rows/work_reminders")) as Array<Record<string, unknown>>;
    expect(rows.map((r) => [r.dedupe_key, r.recipient_profile_id, r.nudge_no, r.days_before, r.status])).toEqual([
      [`work-assign:${WORK.id}:${BOB}:rule`, BOB, 0, 0, "pending"],
    ]);
    expect((await world.standin.requests("*/work_reminders")).filter((r) => r.method === "POST")).toHaveLength(2);
  });

  it("queues one notice for each of the first 20 webhook channels, in one request", async () => {
    const ruleId = uuid("e", 9);
    const targets = Array.from({ length: 25 }, (_, i) => ({
      organization_id: ORG,
      team_id: TEAM,
      rule_id: ruleId,
      channel_id: uuid("c", i + 1),
    }));
    await world.standin.reset({ team_work_rule_webhook_targets: targets });
    await claim().queueAssignWebhooks(WORK, { ruleId, ruleName: "finance" });
    const notices = (await world.standin.control("GET", "rows/team_work_group_notices")) as Array<Record<string, unknown>>;
    expect(notices).toHaveLength(20);
    expect(notices[0]).toMatchObject({
      work_id: WORK.id,
      channel_id: uuid("c", 1),
      kind: "assign_webhook",
      dedupe_key: `work-webhook:${WORK.id}:${uuid("c", 1)}`,
      payload: { rule: { id: ruleId, name: "finance" } },
    });
    // Queued again (a repeated claim): the unique key refuses it and that is no failure.
    await claim().queueAssignWebhooks(WORK, { ruleId, ruleName: "finance" });
    expect((await world.standin.requests("*/team_work_group_notices")).filter((r) => r.method === "POST")).toHaveLength(2);
    // No rule, no channels: nothing is sent.
    await claim().queueAssignWebhooks(WORK, { ruleId: null, ruleName: null });
    await world.standin.control("DELETE", "tables/team_work_rule_webhook_targets");
    await claim().queueAssignWebhooks(WORK, { ruleId, ruleName: "finance" });
    expect((await world.standin.requests("*/team_work_group_notices")).filter((r) => r.method === "POST")).toHaveLength(2);
  });
});
