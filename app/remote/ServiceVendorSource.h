// The remote technicians as the web API offers them: the list source of the
// technician page.  It asks the service configurations
// ("/api/getAllServiceConfigs") and one page of technicians
// ("/api/remote-technicians") with the signed-in user's bearer token, keeps
// the card records of the last answer and searches them.
//
// No widget is touched: the page runs the fetches on the window's runner
// and hands the filled source back to the GUI thread.  Every request checks
// the server's certificate (setting "CloudCaFile") and is bounded by the
// request client's time-outs.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace korvain::app {

// One technician card: name, brief, address and phone as the cloud gave them.
struct VendorRecord {
  QString name;
  QString brief;
  QString address;
  QString phone;
};

class ServiceVendorSource {
 public:
  // The service address asked for when the configurations name none to use.
  static constexpr const char* kDefaultAddressSetting = "TechnicianServiceAddress";
  static constexpr const char* kDefaultAddressDefault = "192.0.2.1";

  // `apiRoot` without a trailing slash; nothing is asked yet.
  ServiceVendorSource(std::string apiRoot, std::string token);

  // Fills the configuration list, only while it is empty; an answer other
  // than 200 leaves it empty.
  void fetchServiceConfigs();
  // Replaces the records with one page of technicians.  No answer, or one
  // whose status is not 2xx, gives no records; an answer that is not a JSON
  // array gives none either.
  void fetchTechnicians(int page, int size, bool chinese);

  const std::vector<VendorRecord>& allRecords() const { return records_; }
  // Records whose phone, name or address contains `key` (case-sensitive),
  // in order, one per name; an empty key matches every record.
  std::vector<VendorRecord> search(const QString& key) const;

  // The service address the technician request names: with the Chinese
  // interface the first configuration's, else the seventh's; the default
  // one when there is no such configuration.
  std::string serviceAddress(bool chinese) const;
  // The technician request, its query values encoded.
  std::string techniciansUrl(int page, int size, bool chinese) const;
  const std::vector<std::string>& serviceConfigs() const { return configs_; }

 private:
  std::string apiRoot_;
  std::string token_;
  std::vector<std::string> configs_;
  std::vector<VendorRecord> records_;
};

}  // namespace korvain::app
