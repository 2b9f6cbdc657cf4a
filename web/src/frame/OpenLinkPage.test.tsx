import { act, cleanup, render } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, expect, it, vi } from "vitest";
import { pageLoad } from "../bridge/pageLoad";
import { OpenLinkPage } from "./OpenLinkPage";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it("loads the page anew at the work in the new space even when the switch started the page over first", async () => {
  const replaced = vi.spyOn(pageLoad, "replace").mockImplementation(() => {});
  let answer: (response: Response) => void = () => {};
  vi.stubGlobal("fetch", vi.fn(() => new Promise<Response>((resolve) => (answer = resolve))));
  const link = (key: string) => (
    <MemoryRouter initialEntries={["/open/work/w1"]}>
      <OpenLinkPage key={key} apiPath="/api/open/work/w1" idKey="workId" target={(id) => `/works?work=${id}`} fallback="/dashboard" />
    </MemoryRouter>
  );
  const { rerender } = render(link("personal"));
  const first = answer;
  // The page starts over in the other space before the first answer is read.
  rerender(link("elsewhere"));
  await act(async () => {
    first(new Response(JSON.stringify({ workId: "w1", switched: true }), { status: 200 }));
    await new Promise((done) => setTimeout(done, 0));
  });
  expect(replaced).toHaveBeenCalledWith("/works?work=w1");
});
