// The command set: every operation the hub offers to its web service.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "hub/hub.h"

namespace commands {

// Registers the command groups on hub, in table order: information,
// printer management, print, printer status, escpos, jobs, scan. Calling it again replaces the
// entries with equal ones (the window does so before it restarts serving).
// Must not run while requests are being served. Every command that reads
// or changes settings uses store (the process-wide store by default), the
// receipt routes of print and escpos included.
void RegisterAll(hub::Hub& hub);
void RegisterAll(hub::Hub& hub, config::Store& store);

// ping, whodis, hub_info, stats, list_commands, ip_info, ip_stats, devices,
// devices_info, scanners, printers. stats and list_commands answer for hub.
void RegisterInfo(hub::Hub& hub, config::Store& store);
// The socket printer, SMB printer, printer type and alias commands.
void RegisterPrinterMgmt(hub::Hub& hub, config::Store& store);
// print, list_fonts, install_font, remove_font.
void RegisterPrint(hub::Hub& hub, config::Store& store);
void RegisterEscpos(hub::Hub& hub, config::Store& store);
// job_status, list_jobs, cancel_job, reprint over the journal beside store
// (JournalFor), reprinting with the platform's back-ends.
void RegisterJobs(hub::Hub& hub, config::Store& store);
void RegisterScan(hub::Hub& hub);

// Why name must not be stored with printer type ptype (with model, when
// given; else the stored one): a type that print cannot use, or a label
// printer whose model is no "Class|Model". set_printer_type and the
// window's Save refuse the same.
std::optional<base::Error> CheckPrinterType(const config::Store& store, const std::string& name,
                                            const std::string& ptype,
                                            const std::optional<std::string>& model);

}  // namespace commands
