/*
 * Renders the document kept with a cycle's points as JSON text on demand.
 */
#include "tools/drvhost/points/document_text.h"

#include <json/writer.h>

namespace drvhost {

std::string DocumentText(const DevicePoints& points) {
    if (!points.document) return {};
    Json::FastWriter writer;
    return writer.write(*points.document);
}

}  // namespace drvhost
