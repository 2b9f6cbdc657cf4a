import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";

afterEach(cleanup);

describe("start-up page", () => {
  it("names the product and says the client is starting", () => {
    render(<App />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Corvane");
    expect(screen.getByText("正在启动，请稍候")).toBeTruthy();
  });
});
