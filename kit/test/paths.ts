import { fileURLToPath } from "node:url";

export const KIT_DIR = fileURLToPath(new URL("..", import.meta.url));
export const BUNDLE_DIR = fileURLToPath(new URL("../.test-dist/", import.meta.url));
export const KIT_BUNDLE = BUNDLE_DIR + "kit.js";
export const KIT_TEST_BUNDLE = BUNDLE_DIR + "kit-test.js";
export const CASES_DIR = fileURLToPath(new URL("./cases/", import.meta.url));
export const STANDIN_MAIN = fileURLToPath(new URL("../../tests/standin/dist/main.js", import.meta.url));
export const NO_REPLY_ADDRESS = "notice@platform.test";
