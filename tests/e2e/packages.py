"""The test packages built from tests/specs/ (fixtures.build_packages: on
first import, from the cache when it holds them), by the names the tests
give them: each a host path of the .rpm file.

    from packages import DEMO1, PROTOBASE
    PACKAGES["chain0-1.0-1.noarch.rpm"]  # any other, by its file name
"""

import fixtures

PACKAGES = fixtures.build_packages()

DEMO1 = PACKAGES["demo-1.0-1.noarch.rpm"]
DEMO2 = PACKAGES["demo-2.0-1.noarch.rpm"]
PROTOBASE = PACKAGES["protobase-1.0-1.noarch.rpm"]
NEEDSBASE = PACKAGES["needsbase-1.0-1.noarch.rpm"]  # requires protobase >= 1.0
NEEDSFILE = PACKAGES["needsfile-1.0-1.noarch.rpm"]
REPLACER = PACKAGES["replacer-1.0-1.noarch.rpm"]  # obsoletes protobase
CONFLICTA = PACKAGES["conflicta-1.0-1.noarch.rpm"]
CONFLICTB = PACKAGES["conflictb-1.0-1.noarch.rpm"]
EPOCHY3 = PACKAGES["epochy-1.0-1.noarch.rpm"]  # epochy-3:1.0-1
EPOCHY2 = PACKAGES["epochy-2.0-1.noarch.rpm"]  # epochy-2:2.0-1, older by its epoch
MULTI_X86_64 = PACKAGES["multiarch-1.0-1.x86_64.rpm"]
MULTI_I686 = PACKAGES["multiarch-1.0-1.i686.rpm"]
MULTI_AARCH64 = PACKAGES["multiarch-1.0-1.aarch64.rpm"]
ENVDUMP = PACKAGES["envdump-1.0-1.noarch.rpm"]
PRESCRIPT = PACKAGES["prescript-1.0-1.noarch.rpm"]
SCRIPTOUT_FLOOD = PACKAGES["scriptout-flood-1.0-1.noarch.rpm"]
SLOWSCRIPT = PACKAGES["slowscript-1.0-1.noarch.rpm"]
NEEDSSLOW = PACKAGES["needsslow-1.0-1.noarch.rpm"]  # requires slowscript
