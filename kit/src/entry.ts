// The kit's export object: the global `kit` the back end calls by name. The exports join as
// their modules are written (claims, follow-ups, titles, user scenes, the job runner).
//
// The app registry checks its life-scene plug-ins when the kit loads: a broken registration
// stops the load.
import "./apps/registry";

export { runClaimedJob } from "./worker/run-job";
export { claimEmailToWork as claimEmail } from "./lib/works/claim";
export { followEmail } from "./lib/works/follow";
export { workTitle } from "./lib/works/views";
export { presentUserSceneWorks, userSceneReminderDays, userSceneSummaries } from "./lib/user-scene-entries";
