// Fixed pages on the maker's web site.
export const MAKER_SITE = "https://lumarth.app";
export const SUPPORT_PAGE = `${MAKER_SITE}/account/support`;
export const IMPRINT_PAGE = `${MAKER_SITE}/legal/imprint`;
