// coin_read: loads an Inventor scene (ASCII or binary) with Coin, as a viewer opens it, and
// prints how many nodes it holds. run.sh times it on the ASCII and the binary scene of the
// large model. Exit status 0 when the scene was read, 1 otherwise.
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoNode.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: coin_read scene.iv\n");
        return 2;
    }
    SoDB::init();
    SoInput in;
    if (!in.openFile(argv[1]))
        return 1;
    SoSeparator *root = SoDB::readAll(&in);
    if (!root)
        return 1;
    root->ref();
    SoSearchAction search;
    search.setType(SoNode::getClassTypeId());
    search.setInterest(SoSearchAction::ALL);
    search.apply(root);
    std::printf("%d nodes\n", search.getPaths().getLength());
    root->unref();
    return 0;
}
