// The Post page: the picture check and its clean copy.
import "./post.css";

export { PostPage } from "./post_page";
