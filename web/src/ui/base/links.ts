// Fixed pages on the maker's web site.
export const MAKER_SITE = "https://lumarth.app";
export const SUPPORT_PAGE = `${MAKER_SITE}/account/support`;
export const IMPRINT_PAGE = `${MAKER_SITE}/legal/imprint`;
// Where copies that do not update themselves find newer versions.
export const DOWNLOAD_PAGE = `${MAKER_SITE}/download`;
