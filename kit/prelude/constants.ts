// The kit's data-table address: a TLS address on a reserved ".invalid" host that can never be a
// real server. The host's "fetch" accepts exactly this base (kKitDataBaseUrl on the C++ side)
// and sends what follows to the gateway with the signed-in user's token.
export const PLACEHOLDER_DATA_BASE_URL = "https://kit-db.invalid/db";
// Never sent anywhere: the host authorises every table request itself.
export const PLACEHOLDER_DATA_KEY = "desktop";
