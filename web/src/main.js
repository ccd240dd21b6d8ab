// Stands in for the settings page until it lands: shows what the window is.
const root = document.getElementById("root");
const main = document.createElement("main");
const heading = document.createElement("h1");
heading.textContent = "Tellarine";
const note = document.createElement("p");
note.textContent = "Dictation settings will appear here.";
main.append(heading, note);
root.replaceChildren(main);
