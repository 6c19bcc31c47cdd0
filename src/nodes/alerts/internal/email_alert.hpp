// The e-mail alert node's factory over a given trust: the registered factory trusts the
// system's roots; tests hand in their own CA so that STARTTLS meets a local server.
#pragma once

#include <memory>

#include "mail/smtp_client.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::alerts {

std::unique_ptr<workflow::NodeFactory> email_alert_factory(mail::SmtpTrust trust);

}  // namespace verided::nodes::alerts
