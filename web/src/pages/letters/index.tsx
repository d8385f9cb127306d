// The Dadu Ruvezu page; it shares only through web/src/ui and web/src/frame.
import "./letters.css";

export { LettersPage } from "./letters_page";
