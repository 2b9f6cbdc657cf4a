// The label pages' name for the page's JSON request.
export {
  type JsonReply,
  networkFailedText,
  page_json_request as request_json,
  type RawReply,
  replyError,
  requestRaw,
} from "../../bridge/jsonRequest";
