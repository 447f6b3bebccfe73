// The names the mailer takes for its own in its outbound.
#include "platform/platform_fixture.h"

// The names the mailer takes for its own in its outbound, by extension only.
TEST(MailerFiles, ControlNamesByTheirExtensionInAnyCase) {
  const char* control[] = {"00fa0000.flo", "00FA0000.CLO", "x.hlo", ".dlo", "00fa0000.out", "a.IUT",
                           "00fa0000.bsy", "n.Csy", "n.try", "n.hld", "n.req", "nested.name.flo"};
  const char* other[] = {"00fa0000.fl", "x.floo", "flo", "x.lo", "NS000001.PKT", "0000FFFF.MO0", "x.msg",
                         "x.bsyx", "netship.log", "x.flo.log"};
  for (const char* name : control) EXPECT_TRUE(IsMailerControlName(name)) << name;
  for (const char* name : other) EXPECT_FALSE(IsMailerControlName(name)) << name;
}
