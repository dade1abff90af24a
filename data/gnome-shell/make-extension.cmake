# Lays out both forms of the extension (cmake -P, from CMakeLists.txt): the
# source as it is for GNOME 43-44, and for GNOME 45+ the same core with the
# marked import and entry blocks replaced by their ES-module counterparts.
file(READ ${SOURCE}/extension.js text)

set(module_imports [=[
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import GObject from 'gi://GObject';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import St from 'gi://St';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as PanelMenu from 'resource:///org/gnome/shell/ui/panelMenu.js';
import * as PopupMenu from 'resource:///org/gnome/shell/ui/popupMenu.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
]=])
set(module_entry [=[
export default class QuorviExtension extends Extension {
    enable() {
        this._core = new QuorviCore(() => this.getSettings());
        this._core.enable();
    }

    disable() {
        this._core.disable();
        this._core = null;
    }
}
]=])

foreach(block IN ITEMS imports entry)
  string(FIND "${text}" "// @${block}-begin\n" begin)
  string(FIND "${text}" "// @${block}-end\n" end)
  if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
    message(FATAL_ERROR "extension.js lacks its @${block} block")
  endif()
endforeach()

set(modern_text "${text}")
foreach(block IN ITEMS imports entry)
  string(FIND "${modern_text}" "// @${block}-begin\n" begin)
  string(FIND "${modern_text}" "// @${block}-end\n" end)
  string(LENGTH "// @${block}-end\n" end_length)
  math(EXPR after "${end} + ${end_length}")
  string(SUBSTRING "${modern_text}" 0 ${begin} head)
  string(SUBSTRING "${modern_text}" ${after} -1 tail)
  set(modern_text "${head}${module_${block}}${tail}")
endforeach()

file(READ ${SOURCE}/metadata.json metadata)
string(REGEX REPLACE "\"shell-version\": \\[[^]]*\\]" "\"shell-version\": [\"45\", \"46\", \"47\", \"48\"]"
  modern_metadata "${metadata}")

foreach(form IN ITEMS LEGACY MODERN)
  set(dir ${${form}})
  file(MAKE_DIRECTORY ${dir}/schemas)
  file(COPY ${SOURCE}/schemas/ DESTINATION ${dir}/schemas FILES_MATCHING PATTERN "*.gschema.xml")
  execute_process(COMMAND ${COMPILE_SCHEMAS} --strict ${dir}/schemas RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the extension's schema does not compile")
  endif()
endforeach()
file(WRITE ${LEGACY}/extension.js "${text}")
file(WRITE ${LEGACY}/metadata.json "${metadata}")
file(WRITE ${MODERN}/extension.js "${modern_text}")
file(WRITE ${MODERN}/metadata.json "${modern_metadata}")
