// The tests' bundle: the kit's exports plus the modules the flow tests call through the engine.
// Built like the real bundle (same prelude, same target), never shipped.
export * from "../src/entry";
export * as orviaDb from "../src/lib/orvia-db";
export * as labelCatalog from "../src/lib/email-label-catalog";
export * as labels from "../src/lib/email-labels";
export * as platformNotification from "../src/lib/platform-notification";
export * as guidance from "../src/lib/ai-guidance";
export * as claimRules from "../src/lib/works/claim-rules";
export * as context from "../shims/context";
export * as registry from "../src/apps/registry";
export * as reminders from "../src/lib/works/reminders";
export * as notifyPrefs from "../src/lib/works/notify-prefs-store";
export * as claim from "../src/lib/works/claim";
export * as nodeCrypto from "../shims/node-crypto";
export * as jobs from "../src/worker/run-job";
export * as jobScope from "../src/worker/job-scope";
export * as queue from "../src/worker/queue";
export * as llmGate from "../src/lib/llm-call-gate";
export * as workModel from "../src/lib/works/model";
export * as workStore from "../src/lib/works/store";
export * as merge from "../src/lib/works/merge";
export * as workActions from "../src/lib/works/actions";
export * as follow from "../src/lib/works/follow";
export * as relabel from "../src/lib/works/relabel";
export * as viewRules from "../src/lib/works/view-rules";
export * as views from "../src/lib/works/views";
export * as userScenes from "../src/lib/user-scenes";
export * as userSceneStore from "../src/platform/host/user-scene";
