#include "client/access/form_encoding.h"

namespace qh::client {

QByteArray formEncode(const FormFields& fields)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) {
            body += '&';
        }
        body += name.toUtf8().toPercentEncoding();
        body += '=';
        body += value.toUtf8().toPercentEncoding();
    }
    return body;
}

} // namespace qh::client
