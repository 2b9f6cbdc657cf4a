// The kit's views of the built-in apps' works, row by row from the cases the page's reply
// presenter runs too.
import { describe, expect, it } from "vitest";
import { registeredScenes } from "../src/apps/registry";
import { toWorkView } from "../src/lib/works/view-rules";
import { appWorkCases } from "./cases/app-works.cases";

describe("works of the built-in apps", () => {
  it.each(appWorkCases.map((row) => [row.name, row] as const))("%s", (_name, row) => {
    const scene = registeredScenes().find((entry) => entry.app.id === row.appId)!.scene;
    const view = toWorkView(
      { id: "w1", app_id: row.appId, title: row.title, status: "todo", fields: row.fields },
      { scene, lang: row.lang, now: 0 },
    );
    expect({ title: view.title, nextStep: view.nextStep, doneLabel: view.doneLabel, facts: view.facts }).toEqual(row.want);
    expect(view.highlight).toEqual(scene.highlight);
  });
});
