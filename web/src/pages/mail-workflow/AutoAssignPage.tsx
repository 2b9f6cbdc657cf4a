import { AlertLevelControl } from "./AlertLevelControl";

// The team's auto-assign page ("mail-workflow"). Its list header carries the alert-level control;
// the rule list itself comes with the auto-assign rules.
export function AutoAssignPage() {
  return (
    <section className="p-6">
      <header className="flex items-center justify-end gap-3">
        <AlertLevelControl />
      </header>
    </section>
  );
}
