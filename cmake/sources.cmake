# The source files of each library of src/, named once: the main build and
# the fuzz targets' project (fuzz/) both read them from here, so a new file
# reaches both. Paths are relative to src/.

set(SORVIK_COMMON_SOURCES
  common/dnf_conf_syntax.cpp
  common/events.cpp
  common/json_text.cpp
  common/log_line.cpp
  common/output_relay.cpp
  common/problem.cpp
  common/protected_list.cpp
  common/standard_streams.cpp
  common/termination.cpp
  common/utf8.cpp
  common/verdict.cpp
)

set(SORVIK_RPM_SOURCES
  rpm/package_file.cpp
  rpm/package_file_check.cpp
  rpm/package_label.cpp
  rpm/protected_packages.cpp
  rpm/rpm_header.cpp
  rpm/rpm_preview.cpp
  rpm/rpm_test_transaction.cpp
  rpm/rpm_tool.cpp
  rpm/signing_key.cpp
)

set(SORVIK_FORMATS_SOURCES
  formats/package_report.cpp
  formats/preview.cpp
)

set(SORVIK_REPORT_SOURCES
  report/download_tally.cpp
  report/event_sink.cpp
  report/plain_text.cpp
  report/reporter.cpp
)

# The mode table and the recipes that need librpm alone: the executable runs
# them, and the module the ones its modes fall back to.
set(SORVIK_MODES_SOURCES
  modes/mode_table.cpp
  modes/install/reinstall_pkg.cpp
  modes/install/rpminstallrpm.cpp
  modes/preview/preview_install_direct.cpp
  modes/preview/preview_uninstall.cpp
  modes/remove/uninstall_pkg.cpp
  modes/report/header_reading.cpp
  modes/report/rpmreadrpm.cpp
)

set(SORVIK_DNF_SOURCES
  dnf/child_notes.cpp
  dnf/context_load.cpp
  dnf/dnf_log.cpp
  dnf/download_guard.cpp
  dnf/file_lists.cpp
  dnf/history_record.cpp
  dnf/key_review.cpp
  dnf/load_record.cpp
  dnf/local_package.cpp
  dnf/local_repositories.cpp
  dnf/metadata_header.cpp
  dnf/output_capture.cpp
  dnf/package_download.cpp
  dnf/package_set_loading.cpp
  dnf/repo_context.cpp
  dnf/repo_keys.cpp
  dnf/repo_preview.cpp
  dnf/repo_transaction.cpp
  dnf/repositories.cpp
  dnf/resolver_problems.cpp
  dnf/rpmdb_locks.cpp
  dnf/scriptlet_records.cpp
  dnf/system_config.cpp
  dnf/trial_load.cpp
  dnf/display/download_progress.cpp
  dnf/display/live_area.cpp
  dnf/display/live_text.cpp
  dnf/display/plan_table.cpp
  dnf/display/terminal_text.cpp
)

# The recipes of the repositories, which only sorvik-dnf.so holds, with its
# entry point.
set(SORVIK_MODULE_SOURCES
  modes/module.cpp
  modes/install/install.cpp
  modes/preview/preview_install.cpp
  modes/report/get_multi_info.cpp
)

set(SORVIK_CLI_SOURCES
  cli/command_line.cpp
  cli/module_door.cpp
  cli/process_setup.cpp
  cli/runner.cpp
)

# sorvik_sources(OUT LIST_NAME ROOT): LIST_NAME's files with ROOT (the src/
# folder) before each.
function(sorvik_sources out list root)
  set(files ${${list}})
  list(TRANSFORM files PREPEND "${root}/")
  set(${out} ${files} PARENT_SCOPE)
endfunction()
