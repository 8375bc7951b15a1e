/*
 * Form filling for pages made by COBOL programs. When a program sends DATAFORM
 * values, the server adds a function iniDatos() to the page that calls
 * cobForm(name, value) once per value when the page has loaded.
 *
 * cobForm puts the value into every form field of that name (names compared
 * without regard to case, since the server sends them upper-cased):
 *   - text-like inputs and hidden fields get the value;
 *   - text areas get the value, with the two-character pairs \r\n that COBOL
 *     programs write for line breaks turned into real line breaks;
 *   - drop-down lists select the option whose value matches (a list that allows
 *     several choices takes a comma-separated list of values);
 *   - check boxes and radio buttons are checked when their value matches (check
 *     boxes also take a comma-separated list; a check box without a value is
 *     checked by 1, Y, S, ON, TRUE or YES).
 * The attributes are set as well as the live properties, so that a form reset
 * returns to the values the program sent.
 */
(function (global) {
  "use strict";

  var TRUE_WORDS = ["1", "Y", "S", "ON", "TRUE", "YES"];
  var SKIPPED_TYPES = ["button", "submit", "reset", "image", "file"];

  function trim(text) {
    return String(text).replace(/^\s+|\s+$/g, "");
  }

  function contains(list, item) {
    for (var i = 0; i < list.length; i++) if (list[i] === item) return true;
    return false;
  }

  function splitValues(value) {
    var parts = value.split(",");
    for (var i = 0; i < parts.length; i++) parts[i] = trim(parts[i]);
    return parts;
  }

  function fieldsNamed(name) {
    var wanted = trim(name).toUpperCase();
    var found = [];
    var candidates = document.querySelectorAll("input[name], textarea[name], select[name]");
    for (var i = 0; i < candidates.length; i++)
      if (trim(candidates[i].name).toUpperCase() === wanted) found.push(candidates[i]);
    return found;
  }

  function setChecked(field, checked) {
    field.checked = checked;
    if (checked) field.setAttribute("checked", "checked");
    else field.removeAttribute("checked");
  }

  function fillSelect(select, value) {
    var wanted = select.multiple ? splitValues(value) : [trim(value)];
    var matched = false;
    for (var i = 0; i < select.options.length; i++) {
      var option = select.options[i];
      var selected = contains(wanted, trim(option.value)) && (select.multiple || !matched);
      matched = matched || selected;
      option.selected = selected;
      if (selected) option.setAttribute("selected", "selected");
      else option.removeAttribute("selected");
    }
  }

  function fillCheckbox(field, value) {
    var own = field.getAttribute("value");
    if (own === null) {
      setChecked(field, contains(TRUE_WORDS, trim(value).toUpperCase()));
      return;
    }
    setChecked(field, contains(splitValues(value), trim(own)));
  }

  function fillField(field, value) {
    var tag = field.tagName.toLowerCase();
    if (tag === "select") {
      fillSelect(field, value);
    } else if (tag === "textarea") {
      var text = value.replace(/\\r\\n/g, "\n");
      field.value = text;
      field.textContent = text;
    } else {
      var type = (field.getAttribute("type") || "text").toLowerCase();
      if (type === "checkbox") fillCheckbox(field, value);
      else if (type === "radio") setChecked(field, trim(field.value) === trim(value));
      else if (!contains(SKIPPED_TYPES, type)) {
        field.value = value;
        field.setAttribute("value", value);
      }
    }
  }

  global.cobForm = function (name, value) {
    if (name === undefined || name === null) return;
    var text = value === undefined || value === null ? "" : String(value);
    var fields = fieldsNamed(String(name));
    for (var i = 0; i < fields.length; i++) fillField(fields[i], text);
  };
})(this);
