// The group an earlier run left unfinished, finished from the node's record
// at the start of a run, before anything is written in OUTBOUND, on the
// road of every group.
#pragma once

// Each packet still whole under its working name is named (under the name
// its step gives, never another), every packet named is listed, and the
// message of each packet that stands whole under one of its names is
// killed or marked while it is the very file its step marks and the packet
// holds it. True when a packet was listed for the mailer.
bool FinishInterruptedGroup();
