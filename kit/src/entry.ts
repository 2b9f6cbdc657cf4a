// The kit's export object: the global `kit` the back end calls by name. The exports join as
// their modules are written (claims, follow-ups, titles, user scenes, the job runner).
export { runClaimedJob } from "./worker/run-job";
